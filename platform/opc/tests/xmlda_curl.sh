#!/usr/bin/env bash
# curl as an outside XML-DA client: reads an item, writes it and reads it back, and gets a
# fault for a broken request, against the small test server.
set -euo pipefail
server=$1
root=$(mktemp -d)
export QUORVIX_ROOT=$root
out=$root/server.out
# The file exists before the server starts: a background job opens its redirection only once
# it runs, so reading it right away could find no file yet.
: >"$out"
"$server" >"$out" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$root"; }
trap cleanup EXIT

# Wait for the "PORT <n>" line, for as long as the server lives, up to a bound generous
# enough for a loaded machine.
port=
deadline=$((SECONDS + 60))
while :; do
    port=$(awk '/^PORT /{print $2; exit}' "$out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "server ended before serving"; cat "$out"; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "server did not start"; cat "$out"; exit 1; }
    sleep 0.1
done
url=http://127.0.0.1:$port/DA
. "$(dirname "$0")/xmlda_soap.sh"

reply=$(soap Read "<Read xmlns=\"$ns\"><ItemList><Items ItemName=\"Plc1.Group1.Setpoint\"/></ItemList></Read>")
expect 'HTTP 200' "$reply" "read answers"
expect '<Value xsi:type="xsd:int">10</Value>' "$reply" "read gives the value"

reply=$(soap Write "<Write xmlns=\"$ns\" ReturnValuesOnReply=\"false\"><ItemList>
  <Items ItemName=\"Plc1.Group1.Setpoint\"><Value xsi:type=\"xsd:int\">4711</Value></Items>
  </ItemList></Write>")
expect 'HTTP 200' "$reply" "write answers"
if grep -q 'ResultID=' <<<"$reply"; then echo "FAILED: write reported an error"; echo "$reply"; exit 1; fi

reply=$(soap Read "<Read xmlns=\"$ns\"><ItemList><Items ItemName=\"Plc1.Group1.Setpoint\"/></ItemList></Read>")
expect '<Value xsi:type="xsd:int">4711</Value>' "$reply" "read gives the written value back"

reply=$(soap Read "<Read xmlns=\"$ns\"><ItemList><Items ItemName=\"Plc1.Group1.Setpoint\"")
expect 'HTTP 500' "$reply" "a broken request is a fault"
expect 'soap:Fault' "$reply" "with a SOAP fault"

reply=$(soap GetStatus "<GetStatus xmlns=\"$ns\"/>")
expect 'ServerState="running"' "$reply" "the server keeps serving"

#!/usr/bin/env bash
# curl as an outside XML-DA client of a running Quorvix: reads an item, writes another and
# reads it back once the device holds it, and gets a fault for a broken request.
# Usage: xmlda_curl_quorvix.sh PORT. $QUORVIX_ROOT is the data root of the running Quorvix,
# whose device is the fake communication server with "Plc1.Line.Temp" at 42.
set -euo pipefail
port=$1
url=http://127.0.0.1:$port/DA
. "$(dirname "$0")/../../platform/opc/tests/xmlda_soap.sh"

reply=$(soap Read "<Read xmlns=\"$ns\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Read>")
expect 'HTTP 200' "$reply" "read answers"
expect '<Value xsi:type="xsd:unsignedShort">42</Value>' "$reply" "read gives the value"

reply=$(soap Write "<Write xmlns=\"$ns\" ReturnValuesOnReply=\"false\"><ItemList>
  <Items ItemName=\"Plc1.Line.Level\"><Value xsi:type=\"xsd:int\">4711</Value></Items>
  </ItemList></Write>")
expect 'HTTP 200' "$reply" "write answers"
if grep -q 'ResultID=' <<<"$reply"; then echo "FAILED: write reported an error"; echo "$reply"; exit 1; fi

# The device records the written word (4711 = 0x1267).
deadline=$((SECONDS + 30))
until grep -q 'Write [0-9]*:8:0x1267' "$QUORVIX_ROOT/FakeTarvo.log" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAILED: the write did not reach the device"; exit 1; }
    sleep 0.1
done
echo "ok: the write reaches the device"
# The PLC now holds the value (the fake's script says so; later lines win): curl reads it back.
echo "value L 8 0 4711" >>"$QUORVIX_ROOT/FakeTarvo.script"
deadline=$((SECONDS + 30))
until grep -qF '<Value xsi:type="xsd:unsignedShort">4711</Value>' <<<"$(soap Read \
        "<Read xmlns=\"$ns\"><ItemList><Items ItemName=\"Plc1.Line.Level\"/></ItemList></Read>")"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAILED: the written value does not read back"; exit 1; }
    sleep 0.1
done
echo "ok: read gives the written value back"

reply=$(soap Read "<Read xmlns=\"$ns\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"")
expect 'HTTP 500' "$reply" "a broken request is a fault"
expect 'soap:Fault' "$reply" "with a SOAP fault"

reply=$(soap GetStatus "<GetStatus xmlns=\"$ns\"/>")
expect 'ServerState="running"' "$reply" "the server keeps serving"

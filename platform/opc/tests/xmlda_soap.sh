# Sourced by the curl XML-DA client tests: posts SOAP requests to $url and checks the replies.
# The caller sets url (the server's ".../DA" address) before calling soap.
ns=http://opcfoundation.org/webservices/XMLDA/1.0/

soap() {  # operation-name body
    curl -sS --max-time 30 -X POST -H 'Content-Type: text/xml; charset=utf-8' \
        -H "SOAPAction: \"$ns$1\"" --data-binary @- -w '\nHTTP %{http_code}\n' "$url" <<XML
<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
  xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">
<soap:Body>$2</soap:Body></soap:Envelope>
XML
}

expect() {  # text reply what
    if ! grep -qF -- "$1" <<<"$2"; then
        echo "FAILED: $3: '$1' not in reply:"; echo "$2"; exit 1
    fi
    echo "ok: $3"
}

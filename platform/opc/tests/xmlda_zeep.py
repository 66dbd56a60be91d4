"""zeep as an outside XML-DA client over HTTPS with Basic credentials.

Usage: xmlda_zeep.py WSDL URL CAFILE USER PASSWORD read ITEM
       xmlda_zeep.py WSDL URL CAFILE USER PASSWORD write ITEM INT
Prints "HTTP <status>" when the server refuses the call, else one line per item:
"ITEM <result id or OK> <value or ->".
"""
import sys

import requests
import zeep
from zeep import xsd
from zeep.exceptions import TransportError
from zeep.transports import Transport

NS = "{http://opcfoundation.org/webservices/XMLDA/1.0/}"


def items(reply):
    for element in reply._value_1 or []:
        for item in element.iter(NS + "Items"):
            value = item.find(NS + "Value")
            print("ITEM", item.get("ResultID") or "OK",
                  value.text if value is not None else "-")


def main():
    wsdl, url, cafile, user, password, mode, name = sys.argv[1:8]
    session = requests.Session()
    # The environment's CA bundle (REQUESTS_CA_BUNDLE) would override the session's.
    session.trust_env = False
    session.verify = cafile
    session.auth = (user, password)
    client = zeep.Client(wsdl, transport=Transport(session=session))
    service = client.create_service(NS[:-1] + "}ServiceSoap", url)
    try:
        if mode == "read":
            items(service.Read(ItemList={"Items": [{"ItemName": name}]}))
        else:
            value = xsd.AnyObject(xsd.Int(), int(sys.argv[8]))
            items(service.Write(ItemList={"Items": [{"ItemName": name, "Value": value}]},
                                ReturnValuesOnReply=False))
    except TransportError as e:
        print("HTTP", e.status_code)


main()

#pragma once
// The text command channel of IXTarvo's Request: a text beginning "<?" is an XML document
// that asks for the optional features of a server class ("request" with "properites") or
// carries commands ("command" with "OnToogleSimulation", "OnStopRunning", "ShowObserver",
// "ShutdownDriver", "OnEditChannel", "OnConfigConnection"). The names keep their historic
// spelling: clients send exactly these.

#include "xtarvo/XTarvo.h"

namespace driverkit {

// The framework implements the contract and speaks its names.
using namespace xtarvo;

class CXLink;

// Runs the command document in *text on the link. False when the text does not parse as XML:
// the caller then checks it as an item address. Otherwise *result is the call's result and,
// unless a required attribute was missing (text and ok left alone), *text holds the answer
// (empty when there is none) and *ok is VARIANT_TRUE.
bool ProcessXmlCommand(CXLink& link, BSTR* text, VARIANT_BOOL* ok, HRESULT* result);

}  // namespace driverkit

#pragma once
// COM and the platform's XML document object ("Msxml2.DOMDocument"), which reads the
// configuration file on Windows. The simulated handset has none: there libxml2 reads it.
#include "platform/types.h"
// The document object's interfaces, after the COM types they are declared in.
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

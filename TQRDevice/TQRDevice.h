#pragma once

// Every class and exported function of the device layer.
#include <TQRDevice/rule_value.h>
#include <TQRDevice/VDeviceInterface.h>
#include <TQRDevice/TQRVDevice.h>
#include <TQRDevice/TQRSPDevice.h>
#include <TQRDevice/DeviceClock.h>
#include <TQRDevice/ConfigRead.h>

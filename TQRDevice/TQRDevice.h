#pragma once

// Every class and exported function of the device layer.
#include <TQRDevice/rule_value.h>
#include <TQRDevice/VDeviceInterface.h>
#include <TQRDevice/TQRVDevice.h>
#include <TQRDevice/TQRSPDevice.h>
#include <TQRDevice/SPModbus.h>
#include <TQRDevice/PMBusProtocol.h>
#include <TQRDevice/TQRSocketDevice.h>
#include <TQRDevice/TQRDIDevice.h>
#include <TQRDevice/TQRAIDevice.h>
#include <TQRDevice/DeviceClock.h>
#include <TQRDevice/ConfigRead.h>
#include <TQRDevice/Utilities.h>

#pragma once

// The network ports' module (serial/network/): a shared library that holds the network ports
// over Qt Network, loaded by the program's serial library at the first use of a network port,
// so that a program on local ports alone never loads Qt Network. Its one entry makes the
// network ports' library of a port table.

#include "PortTable.h"
#include "SerialLibrary.h"
#include "SystemSerialLibrary.h"

#include <QStringList>

#include <memory>

// What the module exports: its entry, and the classes that tests use beside it.
#define TKV_NETWORK_EXPORT __attribute__((visibility("default")))

namespace NetworkPortsModule {

constexpr const char *FileName = "libtkv40-network.so";
constexpr const char *EntryName = "tkv_make_network_ports";
// A new library of the network ports of table, the caller's to delete.
using Entry = SerialLibrary *(*)(const PortTable *table, const SerialLibraryOptions *options);

// Where the module is looked for, in order: beside the program (the helpers' folder, by one
// relative path from the program's own folder, as installed and below the build folder alike),
// then where the build put it.
QStringList candidates();

// The network ports' library of table, from the module, which is loaded at the first call and
// stays loaded for the life of the process (libraries it made may live as long). When it cannot
// be loaded, a library whose ports open and never become ready, waitReady saying why, so the
// open's error tells it.
std::unique_ptr<SerialLibrary> make(const PortTable &table, const SerialLibraryOptions &options);

} // namespace NetworkPortsModule

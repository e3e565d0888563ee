/*
 * Makes the network ports' library on a real clock, applies the options and returns it through an
 * unmangled C entry.
 */
#include "NetworkPortsModule.h"

#include "NetworkSerialLibrary.h"

extern "C" TKV_NETWORK_EXPORT SerialLibrary *
tkv_make_network_ports(const PortTable *table, const SerialLibraryOptions *options)
{
    auto library
        = std::make_unique<NetworkSerialLibrary>(*table, std::make_unique<tkv::RealClock>());
    library->setConnectTimeoutMs(options->connectTimeoutMs);
    if (options->log)
        library->setLog(options->log);
    // Ownership passes to the caller, NetworkPortsModule::make.
    return library.release();
}

#include "SystemSerialLibrary.h"

#include "NetworkSerialLibrary.h"
#include "QtSerialLibrary.h"
#include "RoutedSerialLibrary.h"

#include <set>

std::unique_ptr<SerialLibrary> systemSerialLibrary(PortTable table, SerialLibraryOptions options)
{
    std::set<int> network;
    for (int port = PortTable::FirstPort; port <= PortTable::LastPort; ++port) {
        if (PortTable::kindOf(table.devicePath(port)) != PortKind::Local)
            network.insert(port);
    }
    auto makeNetwork = [table, options]() -> std::unique_ptr<SerialLibrary> {
        auto library
            = std::make_unique<NetworkSerialLibrary>(table, std::make_unique<tkv::RealClock>());
        library->setConnectTimeoutMs(options.connectTimeoutMs);
        if (options.log)
            library->setLog(options.log);
        return library;
    };
    return std::make_unique<RoutedSerialLibrary>(std::make_unique<QtSerialLibrary>(table),
                                                 std::move(network), std::move(makeNetwork));
}

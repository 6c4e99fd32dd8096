/*
 * Chooses the platform at compile time and builds it on the first call; being static, it outlives
 * the suspended tasks that hold a reference to it.
 */
#include "core/nettools/network_platform.h"

#include "core/nettools/linux_network_platform.h"
#include "core/nettools/mac_network_platform.h"
#include "core/nettools/windows_network_platform.h"

const NetworkPlatform &NetworkPlatform::current() {
#if defined(Q_OS_WIN)
    static const WindowsNetworkPlatform platform{};
#elif defined(Q_OS_MACOS)
    static const MacNetworkPlatform platform{};
#else
    static const LinuxNetworkPlatform platform{};
#endif
    return platform;
}

// The echo test on Windows: one echo request through the ICMP helper of
// iphlpapi, which needs no raw socket and no privileges.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstring>
#include <vector>

#include "network/datagram_socket.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "network/udp_command.h"

int EchoModule(const std::string& address, EchoSocketKind /*kind: Windows has one way only*/) {
    const HANDLE icmp = ::IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) return NET_ECHO_UNAVAILABLE;

    int result = NET_ECHO_FAILED;
    uint32_t destination = 0;
    if (ParseIpv4Address(address, destination)) {
        char request[sizeof ECHO_PAYLOAD];
        std::memcpy(request, ECHO_PAYLOAD, sizeof request);
        // Room for one reply with our data and for an ICMP error message.
        std::vector<unsigned char> replies(sizeof(ICMP_ECHO_REPLY) + sizeof request + 8 + 64);
        const DWORD count = ::IcmpSendEcho(icmp, htonl(destination), request, sizeof request, nullptr, replies.data(),
                                           static_cast<DWORD>(replies.size()),
                                           static_cast<DWORD>(CurrentNetworkWaits().echoReplyMs));
        // Any echo reply counts, its contents are not examined; an ICMP error
        // (unreachable, time exceeded) is no echo reply.
        ICMP_ECHO_REPLY first{};
        if (count > 0) {
            std::memcpy(&first, replies.data(), sizeof first);
            if (first.Status == IP_SUCCESS) result = NET_OK;
        }
    }
    ::IcmpCloseHandle(icmp);
    return result;
}

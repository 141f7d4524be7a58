// The wire trace's lines for datagrams: the peer as "A.B.C.D:PORT".
#include <string>

#include "common/wire_trace.h"
#include "network/datagram_socket.h"

void TraceDatagram(char direction, const Ipv4Endpoint& peer, const uint8_t* data, std::size_t length) {
    if (!wire_trace::Active()) return;
    const uint32_t a = peer.address;
    const std::string where = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                              std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
                              std::to_string(peer.port);
    wire_trace::Bytes(direction, where, data, length);
}

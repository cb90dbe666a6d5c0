// The test peer's socket calls over Winsock, started on first use.
#include "e2e/peersocket.h"

#include <winsock2.h>

namespace {

sockaddr_in sockaddrof(tpeeraddr addr) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(addr.port);
  out.sin_addr.s_addr = htonl(addr.host);
  return out;
}

bool startwinsock() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

} // namespace

tpeerfd peeropen(tpeeraddr local, int32_t timeoutms) {
  if (!isloopback(local.host)) return -1;
  static const bool started = startwinsock();
  if (!started) return -1;
  SOCKET fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd == INVALID_SOCKET) return -1;
  sockaddr_in addr = sockaddrof(local);
  DWORD timeout = static_cast<DWORD>(timeoutms);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
    closesocket(fd);
    return -1;
  }
  return static_cast<tpeerfd>(fd);
}

uint16_t peerport(tpeerfd fd) {
  sockaddr_in addr{};
  int len = sizeof addr;
  getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source) {
  sockaddr_in from{};
  int len = sizeof from;
  int n = recvfrom(static_cast<SOCKET>(fd), reinterpret_cast<char*>(buffer), room, 0,
                   reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0 || from.sin_family != AF_INET || !isloopback(ntohl(from.sin_addr.s_addr))) return -1;
  source = tpeeraddr{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
  return n;
}

void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to) {
  if (!isloopback(to.host)) return;
  sockaddr_in addr = sockaddrof(to);
  sendto(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(data), length, 0,
         reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

void peerclose(tpeerfd fd) { closesocket(static_cast<SOCKET>(fd)); }

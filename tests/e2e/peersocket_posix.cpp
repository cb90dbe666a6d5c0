// The test peer's socket calls over BSD sockets.
#include "e2e/peersocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

sockaddr_in sockaddrof(tpeeraddr addr) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(addr.port);
  out.sin_addr.s_addr = htonl(addr.host);
  return out;
}

} // namespace

tpeerfd peeropen(tpeeraddr local, int32_t timeoutms) {
  if (!isloopback(local.host)) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = sockaddrof(local);
  timeval timeout{timeoutms / 1000, (timeoutms % 1000) * 1000};
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t peerport(tpeerfd fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(static_cast<int>(fd), buffer, static_cast<size_t>(room), 0,
                       reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0 || from.sin_family != AF_INET || !isloopback(ntohl(from.sin_addr.s_addr))) return -1;
  source = tpeeraddr{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
  return static_cast<int32_t>(n);
}

void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to) {
  if (!isloopback(to.host)) return;
  sockaddr_in addr = sockaddrof(to);
  sendto(static_cast<int>(fd), data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

void peerclose(tpeerfd fd) { close(static_cast<int>(fd)); }

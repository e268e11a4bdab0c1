/*
 * Moves bytes and passed descriptors across a Unix socket. sendAll calls sendmsg until every byte
 * is out, and attaches one descriptor as SCM_RIGHTS ancillary data to the first chunk only.
 * receiveExactly calls recvmsg until a fixed count of bytes has arrived, and takes any descriptors
 * each call brings. Because `descriptor` is passed by reference, a caller that reuses one variable
 * across several calls keeps only the first descriptor that arrives.
 */
#include "core/platform/ReaderProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavelo::reader_protocol {

bool sendAll(int socket, std::string_view bytes, int descriptor) {
  bool first = true;
  while (!bytes.empty()) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for exactly one descriptor's ancillary header.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // The descriptor rides only on the first sendmsg that succeeds. After a partial send `first`
    // is false, so the rest of the bytes go without it and the peer never gets a second copy.
    if (first && descriptor >= 0) {
      std::memset(control, 0, sizeof control);
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    // With MSG_NOSIGNAL, a closed peer makes sendmsg fail with EPIPE instead of raising SIGPIPE,
    // which would kill the program.
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      // Nothing was sent, so `first` stays true and the retry carries the descriptor again.
      if (errno == EINTR) continue;
      return false;
    }
    first = false;
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

bool receiveExactly(int socket, char* into, std::size_t size, int& descriptor) {
  while (size > 0) {
    iovec io{into, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives, so none is
    // inherited by a program started later.
    const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the peer closed the socket before `size` bytes came.
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      // The payload length divided by the size of an int gives the descriptor count. For example,
      // one int gives CMSG_LEN(4) - CMSG_LEN(0) = 4 bytes, which is 1 descriptor.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        // Only the first descriptor is kept, even across calls. Every later one is closed here, so
        // none stays open unowned.
        if (descriptor < 0) descriptor = received;
        else ::close(received);
      }
    }
    into += got;
    size -= std::size_t(got);
  }
  return true;
}

}  // namespace tavelo::reader_protocol

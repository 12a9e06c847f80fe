// The reader's two ways to the outside: data requests and blocks of memory.
#pragma once

#include <algorithm>
#include <new>
#include <utility>

#include "boxprotocol.h"
#include "checked.h"
#include "log.h"

namespace sarn {

/// Carries the reports of the parse, or of one track's requests.
///
/// Work that needs data is written to be run again: when fetch() says false it returns, and the continuation starts it
/// from the top. It must then arrive at the same fetch, so whatever moves a cursor stores its progress as it goes.
class DataChannel {
 public:
  /// Why the last fetch said false.
  enum class Stop : uint8_t { kPartly, kUnderRun, kEndOfData, kPastLimit, kDamaged };

  DataChannel(void (*continuation)(void*), void* serverData) {
    m_info.get_data.continuation = continuation;
    m_info.get_data.server_data = serverData;
  }

  /// Without a client, the work may use only what the reader holds: a fetch then fails as an under-run does.
  void begin(video_fmt_client_type client, uint64_t limit = 0) {
    m_client = client;
    m_limit = limit;
    m_done = 0;
  }
  void setLimit(uint64_t limit) { m_limit = limit; }

  video_fmt_client_type client() const { return m_client; }
  video_fmt_status_cb_info_type_t& info() { return m_info; }
  void report(video_fmt_status_type status) { m_client.callback_ptr(status, m_client.client_data, m_info); }

  /// One request. Gives the count that the client claims, which may be too high.
  uint64_t ask(MutableByteSpan to, uint64_t offset, bool aside = false) {
    video_fmt_get_data_type& request = m_info.get_data;
    request.buffer = to.data();
    request.offset = offset;
    request.size = to.size();
    request.end_of_data = false;
    request.aside = aside;
    if (m_client.callback_ptr == nullptr) request.size = 0;
    if (request.size != 0) report(VIDEO_FMT_GET_DATA);
    m_stop = request.size != 0 ? Stop::kPartly : request.end_of_data ? Stop::kEndOfData : Stop::kUnderRun;
    return request.size;
  }

  /// Whether all of `to` is filled. After a delivery in part, the same call asks only for what is missing. `aside`
  /// marks the bytes of a table.
  [[nodiscard]] bool fetch(MutableByteSpan to, uint64_t offset, bool aside = false) {
    if (to.empty()) return true;
    if (!fitsWithin(offset, to.size(), m_limit != 0 ? m_limit : UINT64_MAX)) {
      m_stop = m_limit != 0 ? Stop::kPastLimit : Stop::kDamaged;
      return false;
    }
    if (to.data() != m_to.data() || to.size() != m_to.size() || offset != m_offset) m_done = 0;
    const MutableByteSpan missing = to.subspan(m_done);
    const uint64_t delivered = ask(missing, offset + m_done, aside);
    if (delivered < missing.size()) {
      m_to = to;
      m_offset = offset;
      // The work ends when nothing comes, and before it is taken up again another channel may fill the same room.
      m_done = delivered != 0 ? m_done + delivered : 0;
      return false;
    }
    if (delivered > missing.size()) SARN_LOG(kLogError, "stream_process: get_data overrun!");
    m_done = 0;
    return true;
  }

  /// For a table that cannot answer: `return channel.damaged();`
  [[nodiscard]] bool damaged() {
    m_stop = Stop::kDamaged;
    return false;
  }
  Stop stop() const { return m_stop; }

 private:
  video_fmt_client_type m_client;
  uint64_t m_limit = 0;
  Stop m_stop = Stop::kPartly;
  // The fetch that was delivered in part
  MutableByteSpan m_to;
  uint64_t m_offset = 0;
  uint64_t m_done = 0;
  video_fmt_status_cb_info_type_t m_info;
};

/// Owns a block of the client's memory. It is false when it has none.
class ClientBlock {
 public:
  ClientBlock() = default;
  ClientBlock(video_fmt_client_type client, uint64_t size) : m_client(client) {
    video_fmt_status_cb_info_type_t info{.alloc = {.size = size}};
    client.callback_ptr(VIDEO_FMT_ALLOC, client.client_data, info);
    if (info.alloc.ptr != nullptr) m_bytes = {static_cast<uint8_t*>(info.alloc.ptr), size};
  }
  ClientBlock(ClientBlock&& other) noexcept : m_client(other.m_client), m_bytes(std::exchange(other.m_bytes, {})) {}
  ClientBlock& operator=(ClientBlock&& other) noexcept {
    std::swap(m_client, other.m_client);
    std::swap(m_bytes, other.m_bytes);
    return *this;
  }
  ~ClientBlock() {
    if (!*this) return;
    video_fmt_status_cb_info_type_t info{.alloc = {.ptr = m_bytes.data()}};
    m_client.callback_ptr(VIDEO_FMT_FREE, m_client.client_data, info);
  }

  explicit operator bool() const { return m_bytes.data() != nullptr; }
  MutableByteSpan bytes() const { return m_bytes; }

 private:
  video_fmt_client_type m_client;
  MutableByteSpan m_bytes;
};

/// Deletes an object that lives in a block of the client's, and keeps that block in its member `home`.
struct ClientDeleter {
  template <class T>
  void operator()(T* object) const {
    const ClientBlock home = std::move(object->home);
    object->~T();
  }
};

/// Null when there is no memory.
template <class T, class... Arguments>
T* makeInClientMemory(video_fmt_client_type client, Arguments&&... arguments) {
  ClientBlock home(client, sizeof(T));
  if (!home) return nullptr;
  T* object = new (home.bytes().data()) T(std::forward<Arguments>(arguments)...);
  object->home = std::move(home);
  return object;
}

}  // namespace sarn

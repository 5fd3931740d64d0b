// The program file of a running process on Windows: its image path, opened for reading
// with every sharing mode, keyed by its volume, file index, size and times.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "ProgramContent.h"
#include "Sha256.h"
#include "WindowsHandles.h"

namespace vivuve {

namespace {

// 100-nanosecond intervals since 1601, as seconds and nanoseconds.
void Split(const LARGE_INTEGER& time, std::int64_t& seconds, std::int64_t& nanoseconds) {
  // Example: a QuadPart of 25,000,000 gives 2 seconds and 5,000,000 × 100 = 500,000,000
  // nanoseconds; both stay counted from 1601.
  seconds = time.QuadPart / 10'000'000;
  nanoseconds = (time.QuadPart % 10'000'000) * 100;
}

}  // namespace

// Hex SHA-256 of the process's image file. It returns an empty string when the process, its path
// or its file cannot be opened or read, and the cached digest when the file's key is known.
std::string RunningProgramDigest(std::uint32_t pid, ContentDigestCache& cache) {
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::string();
  // 32768 wide characters of room; length goes in as the room and comes back as the path's length.
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return std::string();
  // Every sharing mode is given, so the open does not fail because another handle holds the file
  // open for writing or deletion.
  const UniqueHandle file(::CreateFileW(path.data(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::string();
  BY_HANDLE_FILE_INFORMATION identity{};
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(file.get(), &identity) ||
      !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times)) {
    return std::string();
  }
  // Volume, file index, size, and change and write times: a file that is rewritten or replaced
  // gets another key and misses the cache.
  ContentKey key;
  key.device = identity.dwVolumeSerialNumber;
  key.inode = (std::uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow;
  key.size = (std::uint64_t{identity.nFileSizeHigh} << 32) | identity.nFileSizeLow;
  Split(times.ChangeTime, key.changeSeconds, key.changeNanoseconds);
  Split(times.LastWriteTime, key.modifySeconds, key.modifyNanoseconds);
  if (auto known = cache.Find(key)) return *known;

  // The time before the read starts, which MayKeepDigest weighs against the key's times when
  // deciding whether the digest may be stored.
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER start{};
  start.LowPart = now.dwLowDateTime;
  start.HighPart = static_cast<LONG>(now.dwHighDateTime);
  std::int64_t startSeconds = 0;
  std::int64_t startNanoseconds = 0;
  Split(start, startSeconds, startNanoseconds);
  Sha256 hash;
  // The file is read one mebibyte at a time.
  std::vector<char> buffer(1 << 20);
  while (true) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      // A failed read discards the partial hash and returns an empty digest.
      return std::string();
    }
    if (read == 0) break;
    hash.Update(std::string_view(buffer.data(), read));
  }
  std::string digest = hash.HexDigest();
  if (MayKeepDigest(key, startSeconds, startNanoseconds)) cache.Store(key, digest);
  return digest;
}

}  // namespace vivuve

/*
 * Builds the byte form of a POSIX ACL attribute and reads back the extended attributes of a path,
 * without following a final symbolic link. aclAttribute writes a 4-byte version 2, then 8 bytes
 * per entry, all little-endian. attributes lists the names, then fetches each value.
 */
#include "Attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstring>

const uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10,
               kAclOther = 0x20;
const uint32_t kAclNoId = 0xFFFFFFFF;

std::string aclAttribute(const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    // Little-endian: byte i holds bits 8i to 8i+7, so put(2, 4) appends 02 00 00 00.
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

std::map<std::string, std::string> attributes(const std::string& path) {
  std::map<std::string, std::string> found;
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  // The name list is NUL-separated. When llistxattr fails it returns -1, so the loop does not run
  // and the map comes back empty.
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t length = lgetxattr(path.c_str(), names + at, value, sizeof value);
    found[names + at] =
        length < 0 ? "(unreadable)" : std::string(value, static_cast<size_t>(length));
  }
  return found;
}

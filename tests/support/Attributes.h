#ifndef TESSIVAR_TESTS_SUPPORT_ATTRIBUTES_H
#define TESSIVAR_TESTS_SUPPORT_ATTRIBUTES_H

// Extended attributes of files, ACLs among them, as the kernel keeps them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An ACL as the kernel keeps it in the attributes system.posix_acl_access
// and system.posix_acl_default: a version, then one entry a tag, its
// permissions and a user or group id, little-endian, in the order of tags.
struct AclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};
extern const uint16_t kAclUserObj, kAclUser, kAclGroupObj, kAclMask, kAclOther;
extern const uint32_t kAclNoId;

// The attribute's value for an ACL of `entries`.
std::string aclAttribute(const std::vector<AclEntry>& entries);

// Every extended attribute of `path` that this process can see, by name.
std::map<std::string, std::string> attributes(const std::string& path);

#endif  // TESSIVAR_TESTS_SUPPORT_ATTRIBUTES_H

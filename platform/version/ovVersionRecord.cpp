/*
 * Reads the version record from a named ELF file without loading it. TElfFile gives bounded reads
 * of a regular file. TSectionReader decodes the ELF header and the section headers in the file's
 * class and byte order. ReadEmbeddedVersion finds the section by name, checks its size and magic,
 * and converts the fields. ReadHeader must succeed before Section or Find is used, because they
 * rely on the offsets, entry size and counts it stores.
 */
#include "platform/version/ovVersionRecord.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The largest number of section headers looked at; real files have a few
// dozen, and a damaged count must not make the reader loop for long.
constexpr uint64_t kMaxSections = 1 << 16;

class TElfFile {
 public:
  // size_ stays 0 when open or fstat fails or the path is not a regular file, such as a directory,
  // so every later Read of one or more bytes fails.
  explicit TElfFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ~TElfFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  TElfFile(const TElfFile&) = delete;
  TElfFile& operator=(const TElfFile&) = delete;

  // Reads `count` bytes at `offset`, entirely inside the file.
  bool Read(uint64_t offset, void* out, uint64_t count) const {
    // Compared as count against the bytes left after offset, so offset + count is never formed and
    // cannot wrap.
    if (offset > size_ || count > size_ - offset) {
      return false;
    }
    auto* p = static_cast<char*>(out);
    while (count > 0) {
      // pread may return fewer bytes than asked; the loop goes on from where it stopped, retries
      // on EINTR, and fails on end of file or any other error.
      const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      p += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Decodes unsigned integers in the file's byte order.
struct TByteOrder {
  bool Big = false;

  uint64_t Get(const unsigned char* p, int width) const {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      // Bytes 0x12 0x34 with width 2 give 0x1234 when Big and 0x3412 otherwise.
      const int index = Big ? i : width - 1 - i;
      value = (value << 8) | p[index];
    }
    return value;
  }
};

struct TSection {
  uint32_t Name = 0;
  uint32_t Type = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
};

class TSectionReader {
 public:
  explicit TSectionReader(const TElfFile& file) : file_(file) {}

  bool ReadHeader() {
    unsigned char ident[EI_NIDENT];
    if (!file_.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
      return false;
    }
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64) {
      return false;
    }
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) {
      return false;
    }
    wide_ = ident[EI_CLASS] == ELFCLASS64;
    order_.Big = ident[EI_DATA] == ELFDATA2MSB;

    // Sized for the larger 64-bit header; a 32-bit file reads only its own shorter header into it.
    unsigned char header[sizeof(Elf64_Ehdr)];
    const size_t headerSize = wide_ ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!file_.Read(0, header, headerSize)) {
      return false;
    }
    if (wide_) {
      shoff_ = order_.Get(header + offsetof(Elf64_Ehdr, e_shoff), 8);
      shentsize_ = order_.Get(header + offsetof(Elf64_Ehdr, e_shentsize), 2);
      shnum_ = order_.Get(header + offsetof(Elf64_Ehdr, e_shnum), 2);
      shstrndx_ = order_.Get(header + offsetof(Elf64_Ehdr, e_shstrndx), 2);
    } else {
      shoff_ = order_.Get(header + offsetof(Elf32_Ehdr, e_shoff), 4);
      shentsize_ = order_.Get(header + offsetof(Elf32_Ehdr, e_shentsize), 2);
      shnum_ = order_.Get(header + offsetof(Elf32_Ehdr, e_shnum), 2);
      shstrndx_ = order_.Get(header + offsetof(Elf32_Ehdr, e_shstrndx), 2);
    }
    // Section steps shentsize_ bytes between entries but decodes only the standard size, so
    // smaller entries, zero included, are refused.
    if (shoff_ == 0 || shentsize_ < (wide_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr))) {
      return false;
    }
    // Many sections: the real count and string table index sit in section 0.
    if (shnum_ == 0 || shstrndx_ == SHN_XINDEX) {
      TSection first;
      // Section 0 is read with the offset and entry size already stored; its sh_size holds the
      // section count and its sh_link the string table index.
      if (!Section(0, first)) {
        return false;
      }
      if (shnum_ == 0) {
        shnum_ = first.Size;
      }
      if (shstrndx_ == SHN_XINDEX) {
        shstrndx_ = first.Link;
      }
    }
    return shnum_ > 0 && shnum_ <= kMaxSections && shstrndx_ < shnum_;
  }

  bool Section(uint64_t index, TSection& section) const {
    unsigned char raw[sizeof(Elf64_Shdr)];
    const size_t size = wide_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // Refuses an index whose byte offset shoff_ + index * shentsize_ would pass UINT64_MAX.
    if (index > (UINT64_MAX - shoff_) / shentsize_ ||
        !file_.Read(shoff_ + index * shentsize_, raw, size)) {
      return false;
    }
    if (wide_) {
      section.Name = static_cast<uint32_t>(order_.Get(raw + offsetof(Elf64_Shdr, sh_name), 4));
      section.Type = static_cast<uint32_t>(order_.Get(raw + offsetof(Elf64_Shdr, sh_type), 4));
      section.Offset = order_.Get(raw + offsetof(Elf64_Shdr, sh_offset), 8);
      section.Size = order_.Get(raw + offsetof(Elf64_Shdr, sh_size), 8);
      section.Link = static_cast<uint32_t>(order_.Get(raw + offsetof(Elf64_Shdr, sh_link), 4));
    } else {
      section.Name = static_cast<uint32_t>(order_.Get(raw + offsetof(Elf32_Shdr, sh_name), 4));
      section.Type = static_cast<uint32_t>(order_.Get(raw + offsetof(Elf32_Shdr, sh_type), 4));
      section.Offset = order_.Get(raw + offsetof(Elf32_Shdr, sh_offset), 4);
      section.Size = order_.Get(raw + offsetof(Elf32_Shdr, sh_size), 4);
      section.Link = static_cast<uint32_t>(order_.Get(raw + offsetof(Elf32_Shdr, sh_link), 4));
    }
    return true;
  }

  // Finds the section called `name` that has contents in the file.
  bool Find(std::string_view name, TSection& found) const {
    TSection names;
    if (!Section(shstrndx_, names) || names.Type == SHT_NOBITS) {
      return false;
    }
    // One byte more than the name, so a match also needs the NUL after it: ".ov_version2" does not
    // match ".ov_version".
    std::vector<char> buffer(name.size() + 1);
    for (uint64_t i = 0; i < shnum_; ++i) {
      TSection section;
      if (!Section(i, section)) {
        return false;
      }
      // Sections with no contents in the file are skipped. So are names whose offset leaves fewer
      // bytes in the string table than the buffer needs.
      if (section.Type == SHT_NOBITS || section.Name >= names.Size ||
          names.Size - section.Name < buffer.size()) {
        continue;
      }
      if (file_.Read(names.Offset + section.Name, buffer.data(), buffer.size()) &&
          std::string_view(buffer.data(), name.size()) == name && buffer.back() == '\0') {
        found = section;
        return true;
      }
    }
    return false;
  }

  const TByteOrder& Order() const { return order_; }

 private:
  const TElfFile& file_;
  TByteOrder order_;
  bool wide_ = false;
  uint64_t shoff_ = 0;
  uint64_t shentsize_ = 0;
  uint64_t shnum_ = 0;
  uint64_t shstrndx_ = 0;
};

std::string FieldText(const char* field, size_t size) {
  // strnlen stops at the field's end, so a field with no NUL gives all its bytes.
  return std::string(field, strnlen(field, size));
}

}  // namespace

bool ReadEmbeddedVersion(const std::string& path, TEmbeddedVersion& version) {
  // Reset first, so every false return below leaves the defaults.
  version = {};
  TElfFile file(path);
  TSectionReader reader(file);
  TSection section;
  if (!reader.ReadHeader() || !reader.Find(kVersionSectionName, section) ||
      section.Size < sizeof(TVersionRecord)) {
    return false;
  }
  TVersionRecord record;
  if (!file.Read(section.Offset, &record, sizeof record) ||
      std::memcmp(record.Magic, kVersionRecordMagic, sizeof record.Magic) != 0) {
    return false;
  }
  const TByteOrder& order = reader.Order();
  // The record is copied raw, and these lambdas reread each field's bytes in the file's order. A
  // big-endian Minor stored as 0x02 0x01 gives 513 on any host.
  auto u16 = [&](const uint16_t& field) {
    return static_cast<uint16_t>(order.Get(reinterpret_cast<const unsigned char*>(&field), 2));
  };
  auto u32 = [&](const uint32_t& field) {
    return static_cast<uint32_t>(order.Get(reinterpret_cast<const unsigned char*>(&field), 4));
  };
  version.Major = u16(record.Major);
  version.Minor = u16(record.Minor);
  version.Release = u16(record.Release);
  version.Build = u16(record.Build);
  version.Flags = u32(record.Flags);
  version.FlagsMask = u32(record.FlagsMask);
  version.ProductName = FieldText(record.ProductName, sizeof record.ProductName);
  version.LegalNotice = FieldText(record.LegalNotice, sizeof record.LegalNotice);
  return true;
}

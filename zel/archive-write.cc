// Writing archives: member headers from the file system, member names in
// headers and in the long-name table, the System V, BSD and 64-bit symbol
// maps, and the BSD map's date check.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "archive-internal.h"
#include "libzel-internal.h"
#include "quill/paths.h"

namespace {

constexpr std::size_t AR_NAME_FIELD = sizeof(ar_hdr::ar_name);
constexpr std::size_t SPACEPAD_BUFFER = 20;
constexpr std::size_t SIZEPAD_BUFFER = 21;
// Member data is copied in blocks this large, so that a big member costs a
// few system calls.
constexpr std::size_t COPY_BLOCK = 1024 * 1024;
constexpr unsigned int MAP32_WORD = 4;
constexpr unsigned int MAP64_WORD = 8;
constexpr unsigned int BSD_ENTRY_SIZE = 8;
constexpr zel_size_type LARGEST_32BIT_OFFSET = 0xffffffffu;
constexpr mode_t NEW_MEMBER_MODE = 0644;
// The BSD map's date runs this far ahead of the file's, so that a link
// made soon after does not see the map as older than the archive.
constexpr long ARMAP_TIME_OFFSET = 60;
constexpr int ARMAP_DATE_CHECKS = 5;
constexpr char SYSV_MAP_MEMBER[] = "/";
constexpr char SYM64_MAP_MEMBER[] = "/SYM64/";
constexpr char BSD_MAP_MEMBER[] = "__.SYMDEF";
constexpr char SYSV_NAMES_MEMBER[] = "//";
constexpr char BSD_NAMES_MEMBER[] = "ARFILENAMES/";
constexpr char LTO_SLIM_SYMBOL[] = "__gnu_lto_slim";

ar_hdr *arch_hdr(zel *member) {
  return reinterpret_cast<ar_hdr *>(static_cast<areltdata *>(member->arelt_data)->arch_header);
}

zel_size_type round_up_even(zel_size_type n) { return n + (n & 1); }

bool deterministic(const zel *arch) { return (arch->flags & ZEL_DETERMINISTIC_OUTPUT) != 0; }

std::size_t max_name_length(const zel *arch) {
  const std::size_t max = arch->xvec->ar_max_namelen;
  return max > AR_NAME_FIELD ? AR_NAME_FIELD : max;
}

// The name a member goes by in the archive.
const char *normalize(const char *filename) {
  return filename != nullptr ? lbasename(filename) : nullptr;
}

// A member that came out of an archive that stores its members.
bool from_ordinary_archive(const zel *member) {
  return member->my_archive != nullptr && !member->my_archive->is_thin_archive;
}

void blank(void *field, std::size_t width) { std::memset(field, ' ', width); }

// Status of a member that has no header yet.
areltdata *zel_ar_hdr_from_filesystem(zel *arch, zel *member) {
  long mtime = 0;
  long uid = 0;
  long gid = 0;
  unsigned long mode = NEW_MEMBER_MODE;
  zel_size_type size = 0;
  if ((member->flags & ZEL_IN_MEMORY) != 0) {
    mtime = static_cast<long>(std::time(nullptr));
    uid = static_cast<long>(getuid());
    gid = static_cast<long>(getgid());
    size = static_cast<const zel_in_memory *>(member->iostream)->size;
  } else {
    struct stat status;
    if (zel_stat(member, &status) != 0) {
      zel_set_error(zel_error_system_call);
      return nullptr;
    }
    mtime = static_cast<long>(status.st_mtime);
    uid = static_cast<long>(status.st_uid);
    gid = static_cast<long>(status.st_gid);
    mode = status.st_mode;
    size = static_cast<zel_size_type>(status.st_size);
  }
  if (deterministic(arch)) {
    mtime = 0;
    uid = 0;
    gid = 0;
    mode = NEW_MEMBER_MODE;
  }

  areltdata *const ared =
      static_cast<areltdata *>(zel_zmalloc(sizeof(areltdata) + ZEL_AR_HDR_SIZE));
  if (ared == nullptr) return nullptr;
  ar_hdr *const hdr = reinterpret_cast<ar_hdr *>(ared + 1);
  blank(hdr, ZEL_AR_HDR_SIZE);
  _zel_ar_spacepad(hdr->ar_date, sizeof hdr->ar_date, "%-12ld", mtime);
  _zel_ar_spacepad(hdr->ar_uid, sizeof hdr->ar_uid, "%ld", uid);
  _zel_ar_spacepad(hdr->ar_gid, sizeof hdr->ar_gid, "%ld", gid);
  _zel_ar_spacepad(hdr->ar_mode, sizeof hdr->ar_mode, "%-8lo", static_cast<long>(mode));
  if (!_zel_ar_sizepad(hdr->ar_size, sizeof hdr->ar_size, size)) {
    std::free(ared);
    return nullptr;
  }
  std::memcpy(hdr->ar_fmag, ARFMAG, sizeof hdr->ar_fmag);
  ared->arch_header = reinterpret_cast<char *>(hdr);
  ared->parsed_size = size;
  return ared;
}

// A member carried over from an archive read with a BSD 4.4 name has a
// header whose size counts the name bytes, and a name field that only the
// old archive understood; only the data is copied, so the header must say
// so.  The name routines fill the name in afresh.
bool refit_carried_header(zel *member) {
  areltdata *const ared = static_cast<areltdata *>(member->arelt_data);
  if (ared->extra_size == 0) return true;
  ar_hdr *const hdr = arch_hdr(member);
  blank(hdr->ar_name, sizeof hdr->ar_name);
  blank(hdr->ar_size, sizeof hdr->ar_size);
  return _zel_ar_sizepad(hdr->ar_size, sizeof hdr->ar_size, ared->parsed_size);
}

// The member's span in the archive being written: its header and, unless the
// archive is thin, its data, padded to even.
zel_size_type member_span(const zel *arch, zel *member) {
  const zel_size_type data = arch->is_thin_archive ? 0 : arelt_size(member);
  return round_up_even(ZEL_AR_HDR_SIZE + data);
}

// The header offset of each record's member, from the bytes that are going
// to be written after the map; records of one member are consecutive and in
// member order.
bool record_offsets(zel *arch, zel_size_type first, const orl *map, unsigned int count,
                    std::vector<zel_size_type> *offsets) {
  offsets->clear();
  offsets->reserve(count);
  zel_size_type position = first;
  zel *current = arch->archive_head;
  for (unsigned int i = 0; i < count; ++i) {
    while (current != nullptr && current != map[i].u.member) {
      position += member_span(arch, current);
      current = current->archive_next;
    }
    if (current == nullptr) {
      zel_set_error(zel_error_invalid_operation);
      return false;
    }
    offsets->push_back(position);
  }
  return true;
}

bool any_beyond_32_bits(const std::vector<zel_size_type> &offsets) {
  for (const zel_size_type offset : offsets)
    if (offset > LARGEST_32BIT_OFFSET) return true;
  return false;
}

void append_names(std::vector<zel_byte> *out, const orl *map, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    const char *const name = *map[i].name;
    out->insert(out->end(), name, name + std::strlen(name) + 1);
  }
}

void append_word(std::vector<zel_byte> *out, void (*put)(zel_vma, void *), zel_vma value) {
  zel_byte word[MAP32_WORD];
  put(value, word);
  out->insert(out->end(), word, word + MAP32_WORD);
}

void append_word64(std::vector<zel_byte> *out, zel_uint64_t value) {
  zel_byte word[MAP64_WORD];
  zel_putb64(value, word);
  out->insert(out->end(), word, word + MAP64_WORD);
}

bool write_all(zel *arch, const void *data, zel_size_type size) {
  return zel_bwrite(data, size, arch) == size;
}

// A map member's header: spaces, the name, the size and the header end;
// the caller fills the rest.
bool start_map_header(ar_hdr *hdr, const char *name, zel_size_type mapsize) {
  blank(hdr, ZEL_AR_HDR_SIZE);
  std::memcpy(hdr->ar_name, name, std::strlen(name));
  if (!_zel_ar_sizepad(hdr->ar_size, sizeof hdr->ar_size, mapsize)) return false;
  std::memcpy(hdr->ar_fmag, ARFMAG, sizeof hdr->ar_fmag);
  return true;
}

// Path rewriting for thin archives: `path` as seen from the directory of the
// archive `ref_path`.
const char *adjust_relative_path(const char *path, const char *ref_path) {
  static std::string result;
  char *const canonical_path = lrealpath(path);
  char *const canonical_ref = lrealpath(ref_path);
  std::string full_path = canonical_path != nullptr ? canonical_path : path;
  std::string full_ref = canonical_ref != nullptr ? canonical_ref : ref_path;
  // Where only one of the two could be made absolute, the other is taken
  // from the current directory too, so that both are walked from the root.
  if ((full_path[0] == '/') != (full_ref[0] == '/')) {
    const char *const pwd = getpwd();
    std::string &relative = full_path[0] == '/' ? full_ref : full_path;
    if (pwd != nullptr) relative = std::string(pwd) + "/" + relative;
  }
  const char *e1 = full_path.c_str();
  const char *e2 = full_ref.c_str();

  // Drop the leading directories that both share.
  for (;;) {
    const char *const s1 = std::strchr(e1, '/');
    const char *const s2 = std::strchr(e2, '/');
    if (s1 == nullptr || s2 == nullptr || s1 - e1 != s2 - e2 ||
        filename_ncmp(e1, e2, static_cast<std::size_t>(s1 - e1)) != 0)
      break;
    e1 = s1 + 1;
    e2 = s2 + 1;
  }

  // Each remaining directory of the archive's path is one level up; each
  // ".." that could not be resolved is one level of the current directory
  // to come back down through, counted from its end.
  unsigned int ups = 0;
  unsigned int downs = 0;
  for (const char *p = e2; const char *const slash = std::strchr(p, '/'); p = slash + 1) {
    if (slash - p == 2 && p[0] == '.' && p[1] == '.')
      ++downs;
    else
      ++ups;
  }
  result.clear();
  for (unsigned int i = 0; i < ups; ++i) result += "../";
  if (downs != 0) {
    const char *const pwd = getpwd();
    std::vector<std::string> components;
    if (pwd != nullptr)
      for (const char *p = pwd; *p != '\0';) {
        const char *slash = std::strchr(p, '/');
        if (slash == nullptr) slash = p + std::strlen(p);
        if (slash != p) components.emplace_back(p, slash);
        p = *slash != '\0' ? slash + 1 : slash;
      }
    const std::size_t take = downs < components.size() ? downs : components.size();
    for (std::size_t i = components.size() - take; i < components.size(); ++i)
      result += components[i] + "/";
  }
  result += e1;
  std::free(canonical_path);
  std::free(canonical_ref);
  return result.c_str();
}

// The file by which a thin archive names a member: a member of another,
// ordinary archive is named by that archive.
const zel *thin_named_file(const zel *member) {
  return from_ordinary_archive(member) ? member->my_archive : member;
}

const char *thin_member_path(const zel *member) { return thin_named_file(member)->filename; }

// A thin member's path as it goes into the table: a relative path is
// relative to the archive's folder, however the archive itself is named
// (an absolute name, or the real path that a link to it leads to).  So is
// a member that a thin archive named relatively, although reading it
// through the archive's absolute name gave it an absolute one.
std::string thin_table_path(const zel *arch, const zel *member) {
  const zel *const named = thin_named_file(member);
  if (named->filename[0] != '/' || named->thin_relative_name)
    return adjust_relative_path(named->filename, arch->filename);
  return named->filename;
}

// Puts `name` (of `length` characters) into a header's name field, with the
// pad character after it where there is room.
void put_short_name(zel *arch, ar_hdr *hdr, const char *name, std::size_t length) {
  const std::size_t maxname = max_name_length(arch);
  blank(hdr->ar_name, sizeof hdr->ar_name);
  std::memcpy(hdr->ar_name, name, length);
  if (length < maxname || (length == maxname && length < AR_NAME_FIELD))
    hdr->ar_name[length] = arch->xvec->ar_pad_char;
}

// Writes the reference to a long name into a header: the pad character, the
// table offset and, for a thin archive's member of an ordinary archive, ':'
// and the member's header position there.
bool put_long_reference(zel *arch, zel *member, zel_size_type stroff) {
  ar_hdr *const hdr = arch_hdr(member);
  char text[SIZEPAD_BUFFER * 2];
  int length = 0;
  if (arch->is_thin_archive && from_ordinary_archive(member)) {
    const areltdata *const ared = static_cast<const areltdata *>(member->arelt_data);
    const zel_size_type header_pos = member->origin - ZEL_AR_HDR_SIZE - ared->extra_size;
    length =
        std::snprintf(text, sizeof text, "%c%lu:%lu", arch->xvec->ar_pad_char,
                      static_cast<unsigned long>(stroff), static_cast<unsigned long>(header_pos));
  } else {
    length = std::snprintf(text, sizeof text, "%c%lu", arch->xvec->ar_pad_char,
                           static_cast<unsigned long>(stroff));
  }
  // A reference cut short would name another member.
  if (length < 0 || static_cast<std::size_t>(length) > sizeof hdr->ar_name) {
    zel_set_error(zel_error_file_too_big);
    return false;
  }
  blank(hdr->ar_name, sizeof hdr->ar_name);
  std::memcpy(hdr->ar_name, text, static_cast<std::size_t>(length));
  return true;
}

}  // namespace

void _zel_ar_spacepad(char *p, std::size_t n, const char *fmt, long val) {
  char buf[SPACEPAD_BUFFER + 1];
  std::snprintf(buf, sizeof buf, fmt, val);
  const std::size_t len = std::strlen(buf);
  if (len < n) {
    std::memcpy(p, buf, len);
    std::memset(p + len, ' ', n - len);
  } else {
    std::memcpy(p, buf, n);
  }
}

bool _zel_ar_sizepad(char *p, std::size_t n, zel_size_type size) {
  char buf[SIZEPAD_BUFFER];
  std::snprintf(buf, sizeof buf, "%-10lu", static_cast<unsigned long>(size));
  const std::size_t len = std::strlen(buf);
  if (len > n) {
    zel_set_error(zel_error_file_too_big);
    return false;
  }
  std::memcpy(p, buf, len);
  if (len < n) std::memset(p + len, ' ', n - len);
  return true;
}

bool zel_set_archive_head(zel *output, zel *new_head) {
  output->archive_head = new_head;
  return true;
}

bool _zel_generic_mkarchive(zel *azel) {
  artdata *const ardata = static_cast<artdata *>(zel_zalloc(azel, sizeof(artdata)));
  if (ardata == nullptr) return false;
  azel->tdata.any = ardata;
  ardata->first_file_filepos = SARMAG;
  return true;
}

void zel_bsd_truncate_arname(zel *azel, const char *pathname, char *arhdr) {
  const char *const filename = normalize(pathname);
  if (filename == nullptr) return;
  const std::size_t maxlen = max_name_length(azel);
  std::size_t length = std::strlen(filename);
  if (length > maxlen) length = maxlen;
  ar_hdr *const hdr = reinterpret_cast<ar_hdr *>(arhdr);
  std::memcpy(hdr->ar_name, filename, length);
  if (length < maxlen) hdr->ar_name[length] = azel->xvec->ar_pad_char;
}

void zel_dont_truncate_arname(zel *azel, const char *pathname, char *arhdr) {
  if ((azel->flags & ZEL_TRADITIONAL_FORMAT) != 0) {
    zel_bsd_truncate_arname(azel, pathname, arhdr);
    return;
  }
  const char *const filename = normalize(pathname);
  if (filename == nullptr) return;
  const std::size_t maxlen = max_name_length(azel);
  const std::size_t length = std::strlen(filename);
  // Longer names are the long-name table's business.
  if (length > maxlen) return;
  ar_hdr *const hdr = reinterpret_cast<ar_hdr *>(arhdr);
  std::memcpy(hdr->ar_name, filename, length);
  if (length < maxlen || (length == maxlen && length < AR_NAME_FIELD))
    hdr->ar_name[length] = azel->xvec->ar_pad_char;
}

bool _zel_construct_extended_name_table(zel *azel, bool trailing_slash, char **tabloc,
                                        zel_size_type *tablen) {
  const std::size_t maxname = max_name_length(azel);
  const bool thin = azel->is_thin_archive;
  const bool traditional = (azel->flags & ZEL_TRADITIONAL_FORMAT) != 0;
  const zel_size_type terminator = trailing_slash ? 2 : 1;
  *tablen = 0;
  *tabloc = nullptr;

  // Sizing pass; names that fit go into their headers here.
  zel_size_type total = 0;
  const char *last_filename = nullptr;
  for (zel *current = azel->archive_head; current != nullptr; current = current->archive_next) {
    if (thin) {
      const char *const filename = thin_member_path(current);
      if (filename == nullptr) continue;
      if (last_filename != nullptr && filename_cmp(last_filename, filename) == 0) continue;
      last_filename = filename;
      total += thin_table_path(azel, current).size() + terminator;
      continue;
    }
    const char *const filename = normalize(current->filename);
    if (filename == nullptr) continue;
    std::size_t thislen = std::strlen(filename);
    if (thislen > maxname && traditional) thislen = maxname;
    if (thislen > maxname) {
      total += thislen + terminator;
      continue;
    }
    const ar_hdr *const hdr = arch_hdr(current);
    if (std::strncmp(hdr->ar_name, filename, thislen) != 0 ||
        (thislen < AR_NAME_FIELD && hdr->ar_name[thislen] != azel->xvec->ar_pad_char))
      put_short_name(azel, arch_hdr(current), filename, thislen);
  }
  if (total == 0) return true;

  char *const table = static_cast<char *>(zel_zalloc(azel, total));
  if (table == nullptr) return false;

  // Filling pass.
  zel_size_type used = 0;
  zel_size_type last_stroff = 0;
  last_filename = nullptr;
  for (zel *current = azel->archive_head; current != nullptr; current = current->archive_next) {
    zel_size_type stroff = used;
    std::string entry;
    bool reuse = false;
    if (thin) {
      const char *const filename = thin_member_path(current);
      if (filename == nullptr) continue;
      if (last_filename != nullptr && filename_cmp(last_filename, filename) == 0) {
        reuse = true;
        stroff = last_stroff;
      } else {
        last_filename = filename;
        entry = thin_table_path(azel, current);
      }
    } else {
      const char *const filename = normalize(current->filename);
      if (filename == nullptr) continue;
      const std::size_t thislen = std::strlen(filename);
      if (thislen <= maxname || traditional) continue;
      entry.assign(filename, thislen);
    }
    if (!reuse) {
      if (used + entry.size() + terminator > total) {
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      std::memcpy(table + used, entry.data(), entry.size());
      used += entry.size();
      if (trailing_slash) table[used++] = '/';
      table[used++] = '\n';
      last_stroff = stroff;
    }
    if (!put_long_reference(azel, current, stroff)) return false;
  }
  *tabloc = table;
  *tablen = used;
  return true;
}

bool _zel_archive_coff_construct_extended_name_table(zel *azel, char **tabloc,
                                                     zel_size_type *tablen, const char **name) {
  *name = SYSV_NAMES_MEMBER;
  return _zel_construct_extended_name_table(azel, true, tabloc, tablen);
}

bool _zel_archive_bsd_construct_extended_name_table(zel *azel, char **tabloc, zel_size_type *tablen,
                                                    const char **name) {
  *name = BSD_NAMES_MEMBER;
  return _zel_construct_extended_name_table(azel, false, tabloc, tablen);
}

bool _zel_generic_write_ar_hdr(zel *archive, zel *member) {
  return write_all(archive, arch_hdr(member), ZEL_AR_HDR_SIZE);
}

bool _zel_compute_and_write_armap(zel *arch, unsigned int elength) {
  const zel_size_type names_member = elength != 0 ? round_up_even(ZEL_AR_HDR_SIZE + elength) : 0;

  // A map carried over from an older archive is rebuilt, not copied.
  while (arch->archive_head != nullptr && arch->archive_head->filename != nullptr &&
         std::strcmp(arch->archive_head->filename, BSD_MAP_MEMBER) == 0)
    arch->archive_head = arch->archive_head->archive_next;

  // Names are copied onto the archive's arena from here on, and released
  // together at the end.
  void *const names_mark = zel_alloc(arch, 1);
  if (names_mark == nullptr) return false;

  std::vector<orl> map;
  map.reserve(1024);
  std::vector<asymbol *> syms;
  zel_size_type stridx = 0;
  bool ok = true;
  for (zel *current = arch->archive_head; ok && current != nullptr;
       current = current->archive_next) {
    if (!zel_check_format(current, zel_object) || (current->flags & HAS_SYMS) == 0) continue;
    const long storage = zel_get_symtab_upper_bound(current);
    if (storage < 0) {
      ok = false;
      break;
    }
    if (storage != 0) {
      syms.assign(static_cast<std::size_t>(storage) / sizeof(asymbol *) + 1, nullptr);
      const long symcount = zel_canonicalize_symtab(current, syms.data());
      if (symcount < 0) {
        ok = false;
        break;
      }
      for (long i = 0; i < symcount; ++i) {
        const asymbol *const sym = syms[static_cast<std::size_t>(i)];
        const flagword flags = sym->flags;
        const asection *const sec = sym->section;
        if (((flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT | SYM_UNIQUE)) == 0 &&
             !zel_is_com_section(sec)) ||
            zel_is_und_section(sec))
          continue;
        const std::size_t namelen = std::strlen(sym->name);
        char **const name_slot = static_cast<char **>(zel_alloc(arch, sizeof(char *)));
        char *const name_copy = static_cast<char *>(zel_alloc(arch, namelen + 1));
        if (name_slot == nullptr || name_copy == nullptr) {
          ok = false;
          break;
        }
        std::memcpy(name_copy, sym->name, namelen + 1);
        *name_slot = name_copy;
        if (std::strcmp(name_copy, LTO_SLIM_SYMBOL) == 0)
          _zel_error_handler("%s: plugin needed to handle lto object", current->filename);
        orl record{};
        record.name = name_slot;
        record.u.member = current;
        record.namidx = static_cast<int>(stridx);
        map.push_back(record);
        stridx += namelen + 1;
        if (stridx > static_cast<zel_size_type>(INT_MAX) || map.size() > UINT_MAX) {
          zel_set_error(zel_error_file_too_big);
          ok = false;
          break;
        }
      }
    }
    if (ok && !current->xvec->_zel_free_cached_info(current)) ok = false;
  }

  if (ok)
    ok = arch->xvec->write_armap(arch, static_cast<unsigned int>(names_member), map.data(),
                                 static_cast<unsigned int>(map.size()), static_cast<int>(stridx));
  zel_release(arch, names_mark);
  return ok;
}

bool coff_write_armap(zel *arch, unsigned int elength, orl *map, unsigned int symbol_count,
                      int stridx) {
  const zel_size_type ranlibsize =
      static_cast<zel_size_type>(symbol_count) * MAP32_WORD + MAP32_WORD;
  const zel_size_type stringsize = static_cast<zel_size_type>(stridx);
  zel_size_type mapsize = stringsize + ranlibsize;
  const bool padit = (mapsize & 1) != 0;
  if (padit) ++mapsize;

  std::vector<zel_size_type> offsets;
  const zel_size_type first = SARMAG + ZEL_AR_HDR_SIZE + mapsize + elength;
  if (!record_offsets(arch, first, map, symbol_count, &offsets)) return false;
  if (any_beyond_32_bits(offsets))
    return _zel_archive_64_bit_write_armap(arch, elength, map, symbol_count, stridx);

  ar_hdr hdr;
  if (!start_map_header(&hdr, SYSV_MAP_MEMBER, mapsize)) return false;
  const long date = deterministic(arch) ? 0 : static_cast<long>(std::time(nullptr));
  _zel_ar_spacepad(hdr.ar_date, sizeof hdr.ar_date, "%ld", date);
  _zel_ar_spacepad(hdr.ar_uid, sizeof hdr.ar_uid, "%ld", 0);
  _zel_ar_spacepad(hdr.ar_gid, sizeof hdr.ar_gid, "%ld", 0);
  _zel_ar_spacepad(hdr.ar_mode, sizeof hdr.ar_mode, "%-7lo", 0);

  std::vector<zel_byte> body;
  body.reserve(mapsize);
  append_word(&body, zel_putb32, symbol_count);
  for (const zel_size_type offset : offsets) append_word(&body, zel_putb32, offset);
  append_names(&body, map, symbol_count);
  if (padit) body.push_back(0);
  return write_all(arch, &hdr, ZEL_AR_HDR_SIZE) && write_all(arch, body.data(), body.size());
}

bool bsd_write_armap(zel *arch, unsigned int elength, orl *map, unsigned int symbol_count,
                     int stridx) {
  const zel_size_type ranlibsize = static_cast<zel_size_type>(symbol_count) * BSD_ENTRY_SIZE;
  const zel_size_type stringsize = round_up_even(static_cast<zel_size_type>(stridx));
  const zel_size_type mapsize = ranlibsize + stringsize + 2 * MAP32_WORD;

  std::vector<zel_size_type> offsets;
  const zel_size_type first = SARMAG + ZEL_AR_HDR_SIZE + mapsize + elength;
  if (!record_offsets(arch, first, map, symbol_count, &offsets)) return false;
  if (any_beyond_32_bits(offsets))
    return _zel_archive_64_bit_write_armap(arch, elength, map, symbol_count, stridx);

  long timestamp = 0;
  long uid = 0;
  long gid = 0;
  if (!deterministic(arch)) {
    struct stat statbuf;
    if (zel_stat(arch, &statbuf) == 0)
      timestamp = static_cast<long>(statbuf.st_mtime) + ARMAP_TIME_OFFSET;
    uid = static_cast<long>(getuid());
    gid = static_cast<long>(getgid());
  }
  artdata *const ardata = zel_ardata(arch);
  ardata->armap_timestamp = timestamp;
  ardata->armap_datepos = ZEL_ARMAP_DATEPOS;

  ar_hdr hdr;
  if (!start_map_header(&hdr, BSD_MAP_MEMBER, mapsize)) return false;
  _zel_ar_spacepad(hdr.ar_date, sizeof hdr.ar_date, "%ld", timestamp);
  _zel_ar_spacepad(hdr.ar_uid, sizeof hdr.ar_uid, "%ld", uid);
  _zel_ar_spacepad(hdr.ar_gid, sizeof hdr.ar_gid, "%ld", gid);

  void (*const put)(zel_vma, void *) = arch->xvec->zel_h_putx32;
  std::vector<zel_byte> body;
  body.reserve(mapsize);
  append_word(&body, put, ranlibsize);
  for (unsigned int i = 0; i < symbol_count; ++i) {
    append_word(&body, put, static_cast<zel_vma>(map[i].namidx));
    append_word(&body, put, offsets[i]);
  }
  append_word(&body, put, stringsize);
  append_names(&body, map, symbol_count);
  if ((stridx & 1) != 0) body.push_back(0);
  return write_all(arch, &hdr, ZEL_AR_HDR_SIZE) && write_all(arch, body.data(), body.size());
}

bool _zel_archive_64_bit_write_armap(zel *arch, unsigned int elength, orl *map,
                                     unsigned int symbol_count, int stridx) {
  zel_size_type mapsize = static_cast<zel_size_type>(stridx) +
                          static_cast<zel_size_type>(symbol_count) * MAP64_WORD + MAP64_WORD;
  mapsize = (mapsize + MAP64_WORD - 1) & ~static_cast<zel_size_type>(MAP64_WORD - 1);

  std::vector<zel_size_type> offsets;
  const zel_size_type first = SARMAG + ZEL_AR_HDR_SIZE + mapsize + elength;
  if (!record_offsets(arch, first, map, symbol_count, &offsets)) return false;

  ar_hdr hdr;
  if (!start_map_header(&hdr, SYM64_MAP_MEMBER, mapsize)) return false;
  // Deterministic archives carry no date anywhere, this map included.
  const long date = deterministic(arch) ? 0 : static_cast<long>(std::time(nullptr));
  _zel_ar_spacepad(hdr.ar_date, sizeof hdr.ar_date, "%ld", date);
  _zel_ar_spacepad(hdr.ar_uid, sizeof hdr.ar_uid, "%ld", 0);
  _zel_ar_spacepad(hdr.ar_gid, sizeof hdr.ar_gid, "%ld", 0);
  _zel_ar_spacepad(hdr.ar_mode, sizeof hdr.ar_mode, "%-7lo", 0);

  std::vector<zel_byte> body;
  body.reserve(mapsize);
  append_word64(&body, symbol_count);
  for (const zel_size_type offset : offsets) append_word64(&body, offset);
  append_names(&body, map, symbol_count);
  body.resize(mapsize, 0);
  return write_all(arch, &hdr, ZEL_AR_HDR_SIZE) && write_all(arch, body.data(), body.size());
}

bool _zel_archive_bsd_update_armap_timestamp(zel *arch) {
  if (deterministic(arch)) return true;
  zel_flush(arch);
  struct stat archstat;
  if (zel_stat(arch, &archstat) == -1) {
    zel_perror("Reading archive file mod timestamp");
    return true;
  }
  artdata *const ardata = zel_ardata(arch);
  if (static_cast<long>(archstat.st_mtime) <= ardata->armap_timestamp) return true;

  ardata->armap_timestamp = static_cast<long>(archstat.st_mtime) + ARMAP_TIME_OFFSET;
  char date[sizeof(ar_hdr::ar_date)];
  _zel_ar_spacepad(date, sizeof date, "%ld", ardata->armap_timestamp);
  if (zel_seek(arch, ardata->armap_datepos, SEEK_SET) != 0 ||
      zel_bwrite(date, sizeof date, arch) != sizeof date) {
    zel_perror("Writing updated armap timestamp");
    return true;
  }
  return false;
}

namespace {

// Failures reading a member are reported as the member's.
bool input_failure(zel *member) {
  const zel_error_type nested = zel_get_error();
  if (nested < zel_error_on_input) zel_set_error(zel_error_on_input, member, nested);
  return false;
}

bool copy_member_data(zel *arch, zel *member, zel_byte *buffer) {
  zel_size_type remaining = arelt_size(member);
  if (zel_seek(member, 0, SEEK_SET) != 0) return input_failure(member);
  while (remaining > 0) {
    const zel_size_type amt = remaining < COPY_BLOCK ? remaining : COPY_BLOCK;
    if (zel_bread(buffer, amt, member) != amt) {
      if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_file_truncated);
      return input_failure(member);
    }
    if (!write_all(arch, buffer, amt)) return false;
    remaining -= amt;
  }
  return true;
}

}  // namespace

bool _zel_write_archive_contents(zel *arch) {
  const bool makemap = arch->has_armap;
  bool hasobjects = false;

  for (zel *current = arch->archive_head; current != nullptr; current = current->archive_next) {
    if (current->direction == write_direction || current->direction == both_direction) {
      zel_set_error(zel_error_invalid_operation);
      return false;
    }
    if (current->arelt_data == nullptr) {
      current->arelt_data = zel_ar_hdr_from_filesystem(arch, current);
      if (current->arelt_data == nullptr) return input_failure(current);
      arch->xvec->_zel_truncate_arname(arch, current->filename,
                                       reinterpret_cast<char *>(arch_hdr(current)));
    } else if (!refit_carried_header(current)) {
      return false;
    }
    if (makemap && !hasobjects && zel_check_format(current, zel_object)) hasobjects = true;
  }

  char *etable = nullptr;
  zel_size_type elength = 0;
  const char *ename = nullptr;
  if (!arch->xvec->_zel_construct_extended_name_table(arch, &etable, &elength, &ename))
    return false;
  if (elength > LARGEST_32BIT_OFFSET) {
    zel_set_error(zel_error_file_too_big);
    return false;
  }

  // Headers and small members are many small writes: the stream gathers
  // them into large ones.
  _zel_cache_enlarge_write_buffer(arch);
  if (zel_seek(arch, 0, SEEK_SET) != 0) return false;
  if (!write_all(arch, arch->is_thin_archive ? ARMAGT : ARMAG, SARMAG)) return false;

  if (makemap && hasobjects &&
      !_zel_compute_and_write_armap(arch, static_cast<unsigned int>(elength)))
    return false;

  if (elength != 0) {
    ar_hdr hdr;
    if (!start_map_header(&hdr, ename, round_up_even(elength))) return false;
    if (!write_all(arch, &hdr, ZEL_AR_HDR_SIZE) || !write_all(arch, etable, elength)) return false;
    if ((elength & 1) != 0 && !write_all(arch, "\n", 1)) return false;
  }

  const std::unique_ptr<zel_byte, void (*)(void *)> buffer(
      arch->is_thin_archive ? nullptr : static_cast<zel_byte *>(zel_malloc(COPY_BLOCK)), std::free);
  if (!arch->is_thin_archive && buffer == nullptr) return false;
  for (zel *current = arch->archive_head; current != nullptr; current = current->archive_next) {
    if (!current->xvec->_zel_write_ar_hdr_fn(arch, current)) return false;
    if (arch->is_thin_archive) continue;
    if (!copy_member_data(arch, current, buffer.get())) return false;
    if ((arelt_size(current) & 1) != 0 && !write_all(arch, "\n", 1)) return false;
  }

  if (makemap && hasobjects) {
    for (int tries = 0; tries < ARMAP_DATE_CHECKS; ++tries) {
      if (arch->xvec->_zel_update_armap_timestamp(arch)) break;
      _zel_error_handler("Warning: writing archive was slow: rewriting timestamp\n");
    }
  }
  return true;
}

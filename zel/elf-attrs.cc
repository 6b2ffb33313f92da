// ELF object attributes: per file and vendor, a table of the known tags and
// a list of the others; read from the attributes section, written into it,
// and copied between files.
#include <cstdlib>
#include <cstring>

#include "elf-read.h"
#include "elf-zel-write.h"

namespace {

constexpr char ATTR_FORMAT_VERSION = 'A';
constexpr unsigned int FIRST_WRITTEN_TAG = 2;
constexpr zel_size_type LENGTH_FIELD = 4;
// Length field, name terminator, Tag_File byte, file subsection length.
constexpr zel_size_type VENDOR_OVERHEAD = LENGTH_FIELD + 1 + 1 + LENGTH_FIELD;
constexpr const char GNU_VENDOR[] = "gnu";

const char *vendor_name(zel *azel, int vendor) {
  return vendor == OBJ_ATTR_PROC ? get_elf_backend_data(azel)->obj_attrs_vendor : GNU_VENDOR;
}

unsigned int uleb128_size(unsigned int value) {
  unsigned int size = 1;
  while ((value >>= 7) != 0) ++size;
  return size;
}

zel_byte *write_uleb128(zel_byte *p, unsigned int value) {
  constexpr unsigned int LOW_BITS = 0x7f;
  constexpr unsigned int MORE = 0x80;
  do {
    zel_byte c = static_cast<zel_byte>(value & LOW_BITS);
    value >>= 7;
    if (value != 0) c |= MORE;
    *p++ = c;
  } while (value != 0);
  return p;
}

bool is_default_attr(const obj_attribute *attr) {
  if ((attr->type & ATTR_TYPE_FLAG_NO_DEFAULT) != 0) return false;
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0 && attr->i != 0) return false;
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0 && attr->s != nullptr && *attr->s != '\0')
    return false;
  return true;
}

zel_size_type obj_attr_size(unsigned int tag, const obj_attribute *attr) {
  if (is_default_attr(attr)) return 0;
  zel_size_type size = uleb128_size(tag);
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0) size += uleb128_size(attr->i);
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0)
    size += (attr->s != nullptr ? std::strlen(attr->s) : 0) + 1;
  return size;
}

// The tag written at position `i` of the known attributes.
unsigned int known_tag_at(zel *azel, unsigned int i) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  return bed->obj_attrs_order != nullptr
             ? static_cast<unsigned int>(bed->obj_attrs_order(static_cast<int>(i)))
             : i;
}

zel_size_type vendor_obj_attr_size(zel *azel, int vendor) {
  const char *const name = vendor_name(azel, vendor);
  if (name == nullptr) return 0;
  zel_size_type size = 0;
  const obj_attribute *const attr = elf_known_obj_attributes(azel, vendor);
  for (unsigned int i = FIRST_WRITTEN_TAG; i < NUM_KNOWN_OBJ_ATTRIBUTES; ++i) {
    const unsigned int tag = known_tag_at(azel, i);
    if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) size += obj_attr_size(tag, &attr[tag]);
  }
  for (const obj_attribute_list *list = elf_other_obj_attributes(azel, vendor); list != nullptr;
       list = list->next)
    size += obj_attr_size(list->tag, &list->attr);
  // The processor vendor's subsection is written even when empty.
  if (vendor == OBJ_ATTR_PROC || size != 0) return size + std::strlen(name) + VENDOR_OVERHEAD;
  return 0;
}

zel_byte *write_obj_attribute(zel_byte *p, unsigned int tag, const obj_attribute *attr) {
  if (is_default_attr(attr)) return p;
  p = write_uleb128(p, tag);
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0) p = write_uleb128(p, attr->i);
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0) {
    const char *const s = attr->s != nullptr ? attr->s : "";
    const std::size_t len = std::strlen(s) + 1;
    std::memcpy(p, s, len);
    p += len;
  }
  return p;
}

zel_byte *write_vendor_section(zel *azel, zel_byte *p, int vendor) {
  const zel_size_type size = vendor_obj_attr_size(azel, vendor);
  if (size == 0) return p;
  const char *const name = vendor_name(azel, vendor);
  const std::size_t namelen = std::strlen(name) + 1;
  azel->xvec->zel_putx32(size, p);
  p += LENGTH_FIELD;
  std::memcpy(p, name, namelen);
  p += namelen;
  *p++ = Tag_File;
  azel->xvec->zel_putx32(size - LENGTH_FIELD - namelen, p);
  p += LENGTH_FIELD;

  const obj_attribute *const attr = elf_known_obj_attributes(azel, vendor);
  for (unsigned int i = FIRST_WRITTEN_TAG; i < NUM_KNOWN_OBJ_ATTRIBUTES; ++i) {
    const unsigned int tag = known_tag_at(azel, i);
    if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) p = write_obj_attribute(p, tag, &attr[tag]);
  }
  for (const obj_attribute_list *list = elf_other_obj_attributes(azel, vendor); list != nullptr;
       list = list->next)
    p = write_obj_attribute(p, list->tag, &list->attr);
  return p;
}

// The record for a tag: a known slot, or a new list record placed after the
// records of the same tag.
obj_attribute *elf_new_obj_attr(zel *azel, int vendor, unsigned int tag) {
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) return &elf_tdata(azel)->known_obj_attributes[vendor][tag];
  auto *const list =
      static_cast<obj_attribute_list *>(zel_zalloc(azel, sizeof(obj_attribute_list)));
  if (list == nullptr) return nullptr;
  list->tag = tag;
  obj_attribute_list **pos = &elf_tdata(azel)->other_obj_attributes[vendor];
  while (*pos != nullptr && (*pos)->tag <= tag) pos = &(*pos)->next;
  list->next = *pos;
  *pos = list;
  return &list->attr;
}

// Reads a LEB128 number without passing `end`.
unsigned int read_uleb128(zel *azel, const zel_byte *&p, const zel_byte *end) {
  if (p >= end) return 0;
  unsigned int n = 0;
  const zel_vma value = safe_read_leb128(azel, p, &n, false, end);
  p += n;
  return static_cast<unsigned int>(value);
}

// A string that ends at its terminator or at `end`.
const char *read_string(zel *azel, const zel_byte *&p, const zel_byte *end, char **copy) {
  const auto *const start = reinterpret_cast<const char *>(p);
  const std::size_t len = strnlen(start, static_cast<std::size_t>(end - p));
  *copy = static_cast<char *>(zel_alloc(azel, len + 1));
  if (*copy != nullptr) {
    std::memcpy(*copy, start, len);
    (*copy)[len] = '\0';
  }
  p += len < static_cast<std::size_t>(end - p) ? len + 1 : len;
  return *copy;
}

void parse_file_attributes(zel *azel, int vendor, const zel_byte *p, const zel_byte *end) {
  while (p < end) {
    const unsigned int tag = read_uleb128(azel, p, end);
    const int type = _zel_elf_obj_attrs_arg_type(azel, vendor, tag);
    char *s = nullptr;
    switch (type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
      case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL: {
        const unsigned int i = read_uleb128(azel, p, end);
        read_string(azel, p, end, &s);
        zel_elf_add_obj_attr_int_string(azel, vendor, tag, i, s != nullptr ? s : "");
        break;
      }
      case ATTR_TYPE_FLAG_STR_VAL:
        read_string(azel, p, end, &s);
        zel_elf_add_obj_attr_string(azel, vendor, tag, s != nullptr ? s : "");
        break;
      case ATTR_TYPE_FLAG_INT_VAL:
        zel_elf_add_obj_attr_int(azel, vendor, tag, read_uleb128(azel, p, end));
        break;
      default:
        // A tag whose form nobody knows: the rest cannot be read.
        return;
    }
  }
}

}  // namespace

int _zel_elf_obj_attrs_arg_type(zel *azel, int vendor, unsigned int tag) {
  switch (vendor) {
    case OBJ_ATTR_PROC: {
      const elf_backend_data *const bed = get_elf_backend_data(azel);
      return bed->obj_attrs_arg_type != nullptr ? bed->obj_attrs_arg_type(static_cast<int>(tag))
                                                : 0;
    }
    case OBJ_ATTR_GNU:
      if (tag == Tag_compatibility) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
      return (tag & 1) != 0 ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
    default:
      zel_abort();
  }
}

char *_zel_elf_attr_strdup(zel *azel, const char *s) {
  const std::size_t len = std::strlen(s) + 1;
  auto *const p = static_cast<char *>(zel_alloc(azel, len));
  if (p != nullptr) std::memcpy(p, s, len);
  return p;
}

void zel_elf_add_obj_attr_int(zel *azel, int vendor, unsigned int tag, unsigned int i) {
  obj_attribute *const attr = elf_new_obj_attr(azel, vendor, tag);
  if (attr == nullptr) return;
  attr->type = _zel_elf_obj_attrs_arg_type(azel, vendor, tag);
  attr->i = i;
}

void zel_elf_add_obj_attr_string(zel *azel, int vendor, unsigned int tag, const char *s) {
  char *const copy = _zel_elf_attr_strdup(azel, s);
  if (copy == nullptr) return;
  obj_attribute *const attr = elf_new_obj_attr(azel, vendor, tag);
  if (attr == nullptr) return;
  attr->type = _zel_elf_obj_attrs_arg_type(azel, vendor, tag);
  attr->s = copy;
}

void zel_elf_add_obj_attr_int_string(zel *azel, int vendor, unsigned int tag, unsigned int i,
                                     const char *s) {
  char *const copy = _zel_elf_attr_strdup(azel, s);
  if (copy == nullptr) return;
  obj_attribute *const attr = elf_new_obj_attr(azel, vendor, tag);
  if (attr == nullptr) return;
  attr->type = _zel_elf_obj_attrs_arg_type(azel, vendor, tag);
  attr->i = i;
  attr->s = copy;
}

zel_size_type zel_elf_obj_attr_size(zel *azel) {
  const zel_size_type size =
      vendor_obj_attr_size(azel, OBJ_ATTR_PROC) + vendor_obj_attr_size(azel, OBJ_ATTR_GNU);
  return size != 0 ? size + 1 : 0;
}

void zel_elf_set_obj_attr_contents(zel *azel, zel_byte *contents, zel_size_type size) {
  if (size == 0) {
    if (zel_elf_obj_attr_size(azel) != 0) zel_abort();
    return;
  }
  zel_byte *p = contents;
  *p++ = ATTR_FORMAT_VERSION;
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; ++vendor)
    p = write_vendor_section(azel, p, vendor);
  if (static_cast<zel_size_type>(p - contents) != size) zel_abort();
}

void _zel_elf_parse_attributes(zel *azel, Elf_Internal_Shdr *hdr) {
  if (hdr->sh_size == 0 || hdr->sh_offset < 0) return;
  zel_byte *const contents =
      elf_read_block(azel, static_cast<zel_size_type>(hdr->sh_offset), hdr->sh_size);
  if (contents == nullptr) return;
  const elf_free_on_exit release{contents};

  const zel_byte *p = contents;
  const zel_byte *const p_end = contents + hdr->sh_size;
  if (*p++ != ATTR_FORMAT_VERSION) return;
  zel_size_type len = hdr->sh_size - 1;
  while (len > 0 && p_end - p >= static_cast<std::ptrdiff_t>(LENGTH_FIELD)) {
    zel_size_type section_len = azel->xvec->zel_getx32(p);
    if (section_len == 0) break;
    if (section_len > len) section_len = len;
    if (section_len < LENGTH_FIELD) break;
    len -= section_len;
    const zel_byte *const section_end = p + section_len;
    p += LENGTH_FIELD;

    const auto *const name = reinterpret_cast<const char *>(p);
    const std::size_t namelen = strnlen(name, static_cast<std::size_t>(section_end - p)) + 1;
    if (namelen >= static_cast<std::size_t>(section_end - p)) break;
    int vendor;
    const char *const proc_vendor = get_elf_backend_data(azel)->obj_attrs_vendor;
    if (proc_vendor != nullptr && std::strcmp(name, proc_vendor) == 0)
      vendor = OBJ_ATTR_PROC;
    else if (std::strcmp(name, GNU_VENDOR) == 0)
      vendor = OBJ_ATTR_GNU;
    else {
      // Another vendor's attributes.
      p = section_end;
      continue;
    }
    p += namelen;

    while (p < section_end) {
      const zel_byte *const tag_start = p;
      const unsigned int tag = read_uleb128(azel, p, section_end);
      if (section_end - p < static_cast<std::ptrdiff_t>(LENGTH_FIELD)) break;
      zel_size_type subsection_len = azel->xvec->zel_getx32(p);
      p += LENGTH_FIELD;
      if (subsection_len == 0) break;
      // The length counts the tag and itself.
      const auto header_len = static_cast<zel_size_type>(p - tag_start);
      subsection_len = subsection_len > header_len ? subsection_len - header_len : 0;
      const auto remaining = static_cast<zel_size_type>(section_end - p);
      if (subsection_len > remaining) subsection_len = remaining;
      const zel_byte *const subsection_end = p + subsection_len;
      if (tag == Tag_File) parse_file_attributes(azel, vendor, p, subsection_end);
      p = subsection_end;
    }
    p = section_end;
  }
}

void _zel_elf_copy_obj_attributes(zel *izel, zel *ozel) {
  if (!is_elf(izel) || !is_elf(ozel)) return;
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; ++vendor) {
    const obj_attribute *const in_attr = elf_known_obj_attributes(izel, vendor);
    obj_attribute *const out_attr = elf_tdata(ozel)->known_obj_attributes[vendor];
    for (unsigned int i = FIRST_WRITTEN_TAG; i < NUM_KNOWN_OBJ_ATTRIBUTES; ++i) {
      out_attr[i].type = in_attr[i].type;
      out_attr[i].i = in_attr[i].i;
      if (in_attr[i].s != nullptr && *in_attr[i].s != '\0')
        out_attr[i].s = _zel_elf_attr_strdup(ozel, in_attr[i].s);
    }
    for (const obj_attribute_list *list = elf_other_obj_attributes(izel, vendor); list != nullptr;
         list = list->next) {
      const obj_attribute &a = list->attr;
      switch (a.type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
        case ATTR_TYPE_FLAG_INT_VAL:
          zel_elf_add_obj_attr_int(ozel, vendor, list->tag, a.i);
          break;
        case ATTR_TYPE_FLAG_STR_VAL:
          zel_elf_add_obj_attr_string(ozel, vendor, list->tag, a.s != nullptr ? a.s : "");
          break;
        case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL:
          zel_elf_add_obj_attr_int_string(ozel, vendor, list->tag, a.i, a.s != nullptr ? a.s : "");
          break;
        default:
          zel_abort();
      }
    }
  }
}

// Line lookup in DWARF version 1: the compilation units and functions of
// `.debug` and the line tables of `.line`, read once per file.
#include <algorithm>
#include <cstring>

#include "elf-zel.h"
#include "zel-dwarf.h"
#include "zel-link.h"
#include "zel.h"

namespace {

// Tags.
constexpr unsigned int TAG_padding = 0x0000;
constexpr unsigned int TAG_entry_point = 0x0003;
constexpr unsigned int TAG_global_subroutine = 0x0006;
constexpr unsigned int TAG_compile_unit = 0x0011;
constexpr unsigned int TAG_subroutine = 0x0014;
constexpr unsigned int TAG_inlined_subroutine = 0x001d;

// Attributes; the low 4 bits of each are its form.
constexpr unsigned int AT_sibling = 0x0012;
constexpr unsigned int AT_name = 0x0038;
constexpr unsigned int AT_stmt_list = 0x0106;
constexpr unsigned int AT_low_pc = 0x0111;
constexpr unsigned int AT_high_pc = 0x0121;
constexpr unsigned int FORM_MASK = 0xf;

// Forms.
constexpr unsigned int FORM_ADDR = 0x1;
constexpr unsigned int FORM_REF = 0x2;
constexpr unsigned int FORM_BLOCK2 = 0x3;
constexpr unsigned int FORM_BLOCK4 = 0x4;
constexpr unsigned int FORM_DATA2 = 0x5;
constexpr unsigned int FORM_DATA4 = 0x6;
constexpr unsigned int FORM_DATA8 = 0x7;
constexpr unsigned int FORM_STRING = 0x8;

constexpr zel_size_type SIZE_2 = 2;
constexpr zel_size_type SIZE_4 = 4;
constexpr zel_size_type SIZE_8 = 8;
// Entries shorter than a length and a tag are padding.
constexpr zel_size_type MIN_DIE_LENGTH = 6;
// A `.line` table: its size and base address, then rows of a line number,
// a position in the line and an address offset.
constexpr zel_size_type LINE_HEADER_SIZE = 8;
constexpr zel_size_type LINE_ROW_SIZE = 10;
constexpr zel_size_type LINE_ROW_ADDR_OFFSET = 6;

constexpr char DEBUG_SECTION_NAME[] = ".debug";
constexpr char LINE_SECTION_NAME[] = ".line";

struct linenumber {
  zel_vma addr;
  unsigned long linenumber;
};

struct dwarf1_func {
  dwarf1_func *prev;
  char *name;
  zel_vma low_pc;
  zel_vma high_pc;
};

struct dwarf1_unit {
  dwarf1_unit *prev;
  char *name;
  zel_vma low_pc;
  zel_vma high_pc;
  int has_stmt_list;
  unsigned long stmt_list_offset;
  zel_byte *first_child;
  unsigned long line_count;
  linenumber *linenumber_table;
  dwarf1_func *func_list;
  // The line table and the functions are read once.
  bool lines_read;
  bool funcs_read;
};

struct dwarf1_debug {
  zel *azel;
  asymbol **syms;
  dwarf1_unit *lastUnit;
  zel_byte *debug_section;
  zel_byte *debug_section_end;
  zel_byte *line_section;
  zel_byte *line_section_end;
  zel_byte *currentDie;
  // `.debug` or `.line` could not be loaded; not tried again.
  bool debug_failed;
  bool line_failed;
};

struct die_info {
  unsigned long length;
  unsigned long sibling;
  zel_vma low_pc;
  zel_vma high_pc;
  unsigned long stmt_list_offset;
  char *name;
  int has_stmt_list;
  unsigned short tag;
};

bool fits(const zel_byte *p, zel_size_type n, const zel_byte *end) {
  return p <= end && n <= static_cast<zel_size_type>(end - p);
}

// The whole relocated contents of a section in the file's arena.
zel_byte *load_relocated(zel *azel, const char *name, asymbol **syms, zel_byte **end) {
  asection *const msec = zel_get_section_by_name(azel, name);
  if (msec == nullptr) return nullptr;
  const zel_size_type size = msec->rawsize != 0 ? msec->rawsize : msec->size;
  if (size == 0) return nullptr;
  auto *const buffer =
      static_cast<zel_byte *>(zel_alloc(azel, std::max(msec->rawsize, msec->size)));
  if (buffer == nullptr) return nullptr;
  if (zel_simple_get_relocated_section_contents(azel, msec, buffer, syms) == nullptr)
    return nullptr;
  *end = buffer + size;
  return buffer;
}

bool is_function_tag(unsigned int tag) {
  return tag == TAG_entry_point || tag == TAG_global_subroutine || tag == TAG_subroutine ||
         tag == TAG_inlined_subroutine;
}

bool parse_die(zel *azel, die_info *die, zel_byte *die_ptr, const zel_byte *die_end) {
  *die = die_info{};
  if (!fits(die_ptr, SIZE_4, die_end)) return false;
  die->length = static_cast<unsigned long>(azel->xvec->zel_getx32(die_ptr));
  // An entry must end before the end of the section.
  if (die->length == 0 || die->length >= static_cast<zel_size_type>(die_end - die_ptr))
    return false;
  if (die->length < MIN_DIE_LENGTH) {
    die->tag = TAG_padding;
    return true;
  }
  const zel_byte *const end = die_ptr + die->length;
  zel_byte *xptr = die_ptr + SIZE_4;
  die->tag = static_cast<unsigned short>(azel->xvec->zel_getx16(xptr));
  xptr += SIZE_2;

  while (fits(xptr, SIZE_2, end)) {
    const unsigned int attr = static_cast<unsigned int>(azel->xvec->zel_getx16(xptr));
    xptr += SIZE_2;
    zel_size_type skip = 0;
    switch (attr & FORM_MASK) {
      case FORM_ADDR:
      case FORM_REF:
        if (!fits(xptr, SIZE_4, end)) return true;
        {
          const zel_vma value = azel->xvec->zel_getx32(xptr);
          if (attr == AT_sibling) die->sibling = static_cast<unsigned long>(value);
          if (attr == AT_low_pc) die->low_pc = value;
          if (attr == AT_high_pc) die->high_pc = value;
        }
        skip = SIZE_4;
        break;
      case FORM_BLOCK2:
        if (!fits(xptr, SIZE_2, end)) return true;
        skip = SIZE_2 + azel->xvec->zel_getx16(xptr);
        break;
      case FORM_BLOCK4:
        if (!fits(xptr, SIZE_4, end)) return true;
        skip = SIZE_4 + azel->xvec->zel_getx32(xptr);
        break;
      case FORM_DATA2:
        skip = SIZE_2;
        break;
      case FORM_DATA4:
        if (attr == AT_stmt_list && fits(xptr, SIZE_4, end)) {
          die->has_stmt_list = 1;
          die->stmt_list_offset = static_cast<unsigned long>(azel->xvec->zel_getx32(xptr));
        }
        skip = SIZE_4;
        break;
      case FORM_DATA8:
        skip = SIZE_8;
        break;
      case FORM_STRING: {
        const void *const nul = std::memchr(xptr, 0, static_cast<std::size_t>(end - xptr));
        if (nul == nullptr) return true;
        if (attr == AT_name) die->name = reinterpret_cast<char *>(xptr);
        skip = static_cast<const zel_byte *>(nul) - xptr + 1;
        break;
      }
      default:
        break;
    }
    if (!fits(xptr, skip, end)) break;
    xptr += skip;
  }
  return true;
}

bool dwarf1_unit_find_nearest_line(dwarf1_debug *stash, dwarf1_unit *unit, zel_vma addr,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr) {
  if (addr < unit->low_pc || addr >= unit->high_pc || !unit->has_stmt_list) return false;
  zel *const azel = stash->azel;

  if (!unit->lines_read) {
    if (stash->line_section == nullptr) {
      if (stash->line_failed) return false;
      stash->line_section =
          load_relocated(azel, LINE_SECTION_NAME, stash->syms, &stash->line_section_end);
      if (stash->line_section == nullptr) {
        stash->line_failed = true;
        return false;
      }
    }
    const zel_size_type line_size =
        static_cast<zel_size_type>(stash->line_section_end - stash->line_section);
    if (unit->stmt_list_offset < line_size) {
      zel_byte *xptr = stash->line_section + unit->stmt_list_offset;
      if (fits(xptr, LINE_HEADER_SIZE, stash->line_section_end)) {
        const zel_size_type tblsize = azel->xvec->zel_getx32(xptr);
        const zel_vma base = azel->xvec->zel_getx32(xptr + SIZE_4);
        xptr += LINE_HEADER_SIZE;
        zel_size_type count =
            tblsize >= LINE_HEADER_SIZE ? (tblsize - LINE_HEADER_SIZE) / LINE_ROW_SIZE : 0;
        // Rows past the section are not there.
        count = std::min<zel_size_type>(
            count, static_cast<zel_size_type>(stash->line_section_end - xptr) / LINE_ROW_SIZE);
        if (count != 0) {
          unit->linenumber_table =
              static_cast<linenumber *>(zel_alloc2(azel, count, sizeof(linenumber)));
          if (unit->linenumber_table == nullptr) return false;
        }
        for (zel_size_type i = 0; i < count; ++i, xptr += LINE_ROW_SIZE) {
          unit->linenumber_table[i].linenumber =
              static_cast<unsigned long>(azel->xvec->zel_getx32(xptr));
          unit->linenumber_table[i].addr =
              base + azel->xvec->zel_getx32(xptr + LINE_ROW_ADDR_OFFSET);
        }
        unit->line_count = static_cast<unsigned long>(count);
      }
    }
    unit->lines_read = true;
  }

  if (!unit->funcs_read) {
    zel_byte *each_die = unit->first_child;
    while (each_die != nullptr && each_die < stash->debug_section_end) {
      die_info die;
      if (!parse_die(azel, &die, each_die, stash->debug_section_end)) return false;
      if (is_function_tag(die.tag)) {
        auto *const func = static_cast<dwarf1_func *>(zel_zalloc(azel, sizeof(dwarf1_func)));
        if (func == nullptr) return false;
        func->name = die.name;
        func->low_pc = die.low_pc;
        func->high_pc = die.high_pc;
        func->prev = unit->func_list;
        unit->func_list = func;
      }
      // Siblings only lead forward; one that does not ends the walk.
      if (die.sibling == 0 || stash->debug_section + die.sibling <= each_die ||
          die.sibling >=
              static_cast<zel_size_type>(stash->debug_section_end - stash->debug_section))
        break;
      each_die = stash->debug_section + die.sibling;
    }
    unit->funcs_read = true;
  }

  bool line_p = false;
  for (unsigned long i = 0; i + 1 < unit->line_count; ++i)
    if (unit->linenumber_table[i].addr <= addr && addr < unit->linenumber_table[i + 1].addr) {
      *filename_ptr = unit->name;
      *linenumber_ptr = static_cast<unsigned int>(unit->linenumber_table[i].linenumber);
      line_p = true;
      break;
    }
  for (const dwarf1_func *func = unit->func_list; func != nullptr; func = func->prev)
    if (func->low_pc <= addr && addr < func->high_pc) {
      *functionname_ptr = func->name;
      return true;
    }
  return line_p;
}

}  // namespace

bool _zel_dwarf1_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr) {
  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *linenumber_ptr = 0;
  if (azel->xvec->flavour != zel_target_elf_flavour || elf_tdata(azel) == nullptr) return false;

  auto *stash = static_cast<dwarf1_debug *>(elf_tdata(azel)->dwarf1_find_line_info);
  if (stash == nullptr) {
    stash = static_cast<dwarf1_debug *>(zel_zalloc(azel, sizeof(dwarf1_debug)));
    if (stash == nullptr) return false;
    elf_tdata(azel)->dwarf1_find_line_info = stash;
    stash->azel = azel;
    stash->syms = symbols;
    stash->debug_section =
        load_relocated(azel, DEBUG_SECTION_NAME, symbols, &stash->debug_section_end);
    if (stash->debug_section == nullptr) {
      stash->debug_failed = true;
      return false;
    }
    stash->currentDie = stash->debug_section;
  }
  if (stash->debug_failed) return false;

  const zel_vma addr = offset + section->vma;
  for (dwarf1_unit *unit = stash->lastUnit; unit != nullptr; unit = unit->prev)
    if (unit->low_pc <= addr && addr < unit->high_pc)
      return dwarf1_unit_find_nearest_line(stash, unit, addr, filename_ptr, functionname_ptr,
                                           linenumber_ptr);

  const zel_size_type debug_size =
      static_cast<zel_size_type>(stash->debug_section_end - stash->debug_section);
  while (stash->currentDie < stash->debug_section_end) {
    zel_byte *const this_die = stash->currentDie;
    die_info die;
    if (!parse_die(azel, &die, this_die, stash->debug_section_end)) return false;

    // Move on first, so that a unit is made only once however the lookup
    // in it ends; siblings that do not lead forward end the reading.
    if (die.sibling != 0) {
      if (stash->debug_section + die.sibling <= this_die || die.sibling >= debug_size)
        stash->currentDie = stash->debug_section_end;
      else
        stash->currentDie = stash->debug_section + die.sibling;
    } else {
      stash->currentDie = this_die + die.length;
    }

    if (die.tag != TAG_compile_unit) continue;
    auto *const unit = static_cast<dwarf1_unit *>(zel_zalloc(azel, sizeof(dwarf1_unit)));
    if (unit == nullptr) return false;
    unit->prev = stash->lastUnit;
    stash->lastUnit = unit;
    unit->name = die.name;
    unit->low_pc = die.low_pc;
    unit->high_pc = die.high_pc;
    unit->has_stmt_list = die.has_stmt_list;
    unit->stmt_list_offset = die.stmt_list_offset;
    zel_byte *const next = this_die + die.length;
    if (die.sibling != 0 && next < stash->debug_section_end &&
        next != stash->debug_section + die.sibling)
      unit->first_child = next;
    if (unit->low_pc <= addr && addr < unit->high_pc)
      return dwarf1_unit_find_nearest_line(stash, unit, addr, filename_ptr, functionname_ptr,
                                           linenumber_ptr);
  }
  return false;
}

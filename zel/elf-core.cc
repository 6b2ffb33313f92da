// ELF core files: recognition, the note handlers by owner that turn process
// status, registers and process information into pseudo-sections and the
// core record, and the core accessors of the vectors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "elf-read.h"

namespace {

// The thread of a QNX status note, carried to the register notes that
// follow it (also across files).
long qnx_thread_id = 1;

constexpr unsigned int PSEUDO_ALIGNMENT_POWER = 2;
constexpr unsigned int BITS_PER_ALIGNMENT_STEP = 32;

zel_vma get32(zel *azel, const char *p) { return azel->xvec->zel_getx32(p); }
zel_vma get64(zel *azel, const char *p) { return azel->xvec->zel_getx64(p); }

// The description holds `len` bytes at `at`.
bool desc_has(const Elf_Internal_Note &note, zel_size_type at, zel_size_type len) {
  return zel_range_fits(at, len, note.descsz);
}

bool owner_starts_with(const Elf_Internal_Note &note, const char *prefix) {
  const std::size_t len = std::strlen(prefix);
  return note.namesz >= len && std::memcmp(note.namedata, prefix, len) == 0;
}

bool owner_is(const Elf_Internal_Note &note, const char *owner) {
  const std::size_t len = std::strlen(owner) + 1;
  return note.namesz == len && std::memcmp(note.namedata, owner, len) == 0;
}

// A name made with a format and one number, in the file's arena.
char *arena_name(zel *azel, const char *format, const char *base, long number) {
  const int len = std::snprintf(nullptr, 0, format, base, number);
  auto *const name = static_cast<char *>(zel_alloc(azel, static_cast<zel_size_type>(len) + 1));
  if (name != nullptr) std::snprintf(name, static_cast<std::size_t>(len) + 1, format, base, number);
  return name;
}

asection *make_contents_section(zel *azel, const char *name, zel_size_type size, zel_vma filepos,
                                unsigned int alignment_power) {
  asection *const sect = zel_make_section_anyway_with_flags(azel, name, CONTENTS);
  if (sect == nullptr) return nullptr;
  sect->size = size;
  sect->filepos = static_cast<file_ptr>(filepos);
  sect->alignment_power = alignment_power;
  return sect;
}

bool note_pseudosection(zel *azel, const char *name, const Elf_Internal_Note &note) {
  return _zel_elfcore_make_pseudosection(azel, name, note.descsz, note.descpos);
}

unsigned int address_bits(zel *azel) {
  if (azel->arch_info != nullptr && azel->arch_info->bits_per_address > 0)
    return static_cast<unsigned int>(azel->arch_info->bits_per_address);
  return get_elf_backend_data(azel)->s->arch_size;
}

unsigned int word_bits(zel *azel) {
  if (azel->arch_info != nullptr && azel->arch_info->bits_per_word > 0)
    return static_cast<unsigned int>(azel->arch_info->bits_per_word);
  return get_elf_backend_data(azel)->s->arch_size;
}

// The auxiliary vector: `skip` bytes of the description are not part of it.
bool auxv_section(zel *azel, const char *name, const Elf_Internal_Note &note, zel_size_type skip) {
  if (note.descsz < skip) return false;
  return make_contents_section(azel, name, note.descsz - skip, note.descpos + skip,
                               1 + address_bits(azel) / BITS_PER_ALIGNMENT_STEP) != nullptr;
}

core_elf_obj_tdata *core_of(zel *azel) { return elf_tdata(azel)->core; }

// A bounded text field of a description.
bool copy_text(zel *azel, const Elf_Internal_Note &note, zel_size_type at, zel_size_type max,
               char **out) {
  if (at > note.descsz) return false;
  const zel_size_type room = note.descsz - at;
  *out = _zel_elfcore_strndup(azel, note.descdata + at, room < max ? room : max);
  return *out != nullptr;
}

struct linux_note_name {
  unsigned int type;
  const char *section;
};

// Notes that only an owner named "LINUX" gives.
constexpr linux_note_name LINUX_ONLY_NOTES[] = {
    {NT_PRXFPREG, ".reg-xfp"},
    {NT_X86_XSTATE, ".reg-xstate"},
    {0x100, ".reg-ppc-vmx"},
    {0x102, ".reg-ppc-vsx"},
    {0x300, ".reg-s390-high-gprs"},
    {0x301, ".reg-s390-timer"},
    {0x302, ".reg-s390-todcmp"},
    {0x303, ".reg-s390-todpreg"},
    {0x304, ".reg-s390-ctrs"},
    {0x305, ".reg-s390-prefix"},
    {0x306, ".reg-s390-last-break"},
    {0x307, ".reg-s390-system-call"},
    {0x308, ".reg-s390-tdb"},
    {0x309, ".reg-s390-vxrs-low"},
    {0x30A, ".reg-s390-vxrs-high"},
    {0x400, ".reg-arm-vfp"},
    {0x401, ".reg-aarch-tls"},
    {0x402, ".reg-aarch-hw-break"},
    {0x403, ".reg-aarch-hw-watch"},
};

// The win32 process-status note.
constexpr zel_size_type WIN32_PSTATUS_MIN_SIZE = 728;
constexpr unsigned int WIN32_PROCESS_INFO = 1;
constexpr unsigned int WIN32_THREAD_INFO = 2;
constexpr unsigned int WIN32_MODULE_INFO = 3;
constexpr zel_size_type WIN32_CONTEXT_OFFSET = 12;
constexpr zel_size_type WIN32_CONTEXT_SIZE = 716;

bool grok_win32_pstatus(zel *azel, const Elf_Internal_Note &note) {
  if (note.descsz < WIN32_PSTATUS_MIN_SIZE || !owner_starts_with(note, "win32")) return true;
  const char *const d = note.descdata;
  switch (get32(azel, d)) {
    case WIN32_PROCESS_INFO:
      core_of(azel)->pid = static_cast<int>(get32(azel, d + 8));
      core_of(azel)->signal = static_cast<int>(get32(azel, d + 12));
      return true;
    case WIN32_THREAD_INFO: {
      const long tid = static_cast<long>(get32(azel, d + 8));
      char *const name = arena_name(azel, "%s/%ld", ".reg", tid);
      if (name == nullptr) return false;
      asection *const sect = make_contents_section(azel, name, WIN32_CONTEXT_SIZE,
                                                   note.descpos + WIN32_CONTEXT_OFFSET,
                                                   PSEUDO_ALIGNMENT_POWER);
      if (sect == nullptr) return false;
      // The word between the kind and the thread id is non-zero for the
      // thread that was running when the dump was taken.
      const bool active = get32(azel, d + 4) != 0;
      return !active || elfcore_maybe_make_sect(azel, ".reg", sect);
    }
    case WIN32_MODULE_INFO: {
      const long base = static_cast<long>(get32(azel, d + 4));
      char *const name = arena_name(azel, "%s/%08lx", ".module", base);
      if (name == nullptr) return false;
      return make_contents_section(azel, name, note.descsz, note.descpos,
                                   PSEUDO_ALIGNMENT_POWER) != nullptr;
    }
    default:
      return true;
  }
}

bool elfcore_grok_note(zel *azel, Elf_Internal_Note *note) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  switch (note->type) {
    case NT_PRSTATUS:
      if (bed->elf_backend_grok_prstatus != nullptr) bed->elf_backend_grok_prstatus(azel, note);
      return true;
    case NT_FPREGSET:
      return note_pseudosection(azel, ".reg2", *note);
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (bed->elf_backend_grok_psinfo != nullptr) bed->elf_backend_grok_psinfo(azel, note);
      return true;
    case NT_AUXV:
      return auxv_section(azel, ".auxv", *note, 0);
    case NT_FILE:
      return note_pseudosection(azel, ".note.linuxcore.file", *note);
    case NT_SIGINFO:
      return note_pseudosection(azel, ".note.linuxcore.siginfo", *note);
    case NT_WIN32PSTATUS:
      return grok_win32_pstatus(azel, *note);
    default:
      if (owner_is(*note, "LINUX"))
        for (const linux_note_name &entry : LINUX_ONLY_NOTES)
          if (entry.type == note->type) return note_pseudosection(azel, entry.section, *note);
      return true;
  }
}

bool elfcore_grok_freebsd_note(zel *azel, Elf_Internal_Note *note) {
  constexpr zel_vma STRUCTURE_VERSION = 1;
  constexpr unsigned int BITS_32 = 32;
  constexpr unsigned int BITS_64 = 64;
  const char *const d = note->descdata;
  switch (note->type) {
    case NT_PRSTATUS: {
      if (!desc_has(*note, 0, 4) || get32(azel, d) != STRUCTURE_VERSION) return false;
      const unsigned int bits = word_bits(azel);
      zel_size_type regsize, base;
      if (bits == BITS_32) {
        if (!desc_has(*note, 8, 4)) return false;
        regsize = get32(azel, d + 8);
        base = 16;
      } else if (bits == BITS_64) {
        if (!desc_has(*note, 16, 8)) return false;
        regsize = get64(azel, d + 16);
        base = 32;
      } else {
        return false;
      }
      if (!desc_has(*note, base + 4, 8)) return false;
      core_elf_obj_tdata *const core = core_of(azel);
      if (core->signal == 0) core->signal = static_cast<int>(get32(azel, d + base + 4));
      core->lwpid = static_cast<int>(get32(azel, d + base + 8));
      const zel_size_type regs = base + 12 + (bits == BITS_64 ? 4 : 0);
      if (!desc_has(*note, regs, regsize)) return false;
      return _zel_elfcore_make_pseudosection(azel, ".reg", regsize, note->descpos + regs);
    }
    case NT_FPREGSET:
      return note_pseudosection(azel, ".reg2", *note);
    case NT_PRPSINFO: {
      if (!desc_has(*note, 0, 4) || get32(azel, d) != STRUCTURE_VERSION) return false;
      const unsigned int bits = word_bits(azel);
      if (bits != BITS_32 && bits != BITS_64) return false;
      const zel_size_type o = bits == BITS_32 ? 8 : 16;
      constexpr zel_size_type PROGRAM_MAX = 17;
      constexpr zel_size_type COMMAND_MAX = 81;
      if (!desc_has(*note, o, PROGRAM_MAX + COMMAND_MAX)) return false;
      core_elf_obj_tdata *const core = core_of(azel);
      return copy_text(azel, *note, o, PROGRAM_MAX, &core->program) &&
             copy_text(azel, *note, o + PROGRAM_MAX, COMMAND_MAX, &core->command);
    }
    case 7:
      return note->namesz == 8 ? note_pseudosection(azel, ".thrmisc", *note) : true;
    case 16:
      return auxv_section(azel, ".auxv", *note, 4);
    case NT_X86_XSTATE:
      return note->namesz == 8 ? note_pseudosection(azel, ".reg-xstate", *note) : true;
    default:
      return true;
  }
}

bool elfcore_grok_netbsd_note(zel *azel, Elf_Internal_Note *note) {
  core_elf_obj_tdata *const core = core_of(azel);
  const void *const at = std::memchr(note->namedata, '@', note->namesz);
  if (at != nullptr) {
    const char *p = static_cast<const char *>(at) + 1;
    const char *const end = note->namedata + note->namesz;
    long lwp = 0;
    while (p < end && *p >= '0' && *p <= '9') lwp = lwp * 10 + (*p++ - '0');
    core->lwpid = static_cast<int>(lwp);
  }
  constexpr unsigned int NETBSD_PROCINFO = 1;
  constexpr unsigned int FIRST_MACHINE_NOTE = 32;
  constexpr zel_size_type COMMAND_OFFSET = 124;
  constexpr zel_size_type COMMAND_MAX = 31;
  if (note->type == NETBSD_PROCINFO) {
    if (!desc_has(*note, COMMAND_OFFSET, 0) || !desc_has(*note, 80, 4)) return false;
    core->signal = static_cast<int>(get32(azel, note->descdata + 8));
    core->pid = static_cast<int>(get32(azel, note->descdata + 80));
    if (!copy_text(azel, *note, COMMAND_OFFSET, COMMAND_MAX, &core->command)) return false;
    return note_pseudosection(azel, ".note.netbsdcore.procinfo", *note);
  }
  if (note->type < FIRST_MACHINE_NOTE) return true;
  // No SPARC or Alpha architecture is configured: the other machines' notes.
  if (note->type == FIRST_MACHINE_NOTE + 1) return note_pseudosection(azel, ".reg", *note);
  if (note->type == FIRST_MACHINE_NOTE + 3) return note_pseudosection(azel, ".reg2", *note);
  return true;
}

bool elfcore_grok_openbsd_note(zel *azel, Elf_Internal_Note *note) {
  switch (note->type) {
    case 10: {
      constexpr zel_size_type COMMAND_OFFSET = 72;
      constexpr zel_size_type COMMAND_MAX = 31;
      if (!desc_has(*note, COMMAND_OFFSET, 0) || !desc_has(*note, 32, 4)) return false;
      core_elf_obj_tdata *const core = core_of(azel);
      core->signal = static_cast<int>(get32(azel, note->descdata + 8));
      core->pid = static_cast<int>(get32(azel, note->descdata + 32));
      return copy_text(azel, *note, COMMAND_OFFSET, COMMAND_MAX, &core->command);
    }
    case 11:
      return auxv_section(azel, ".auxv", *note, 0);
    case 20:
      return note_pseudosection(azel, ".reg", *note);
    case 21:
      return note_pseudosection(azel, ".reg2", *note);
    case 22:
      return note_pseudosection(azel, ".reg-xfp", *note);
    case 23:
      return auxv_section(azel, ".wcookie", *note, 0);
    default:
      return true;
  }
}

bool elfcore_grok_nto_note(zel *azel, Elf_Internal_Note *note) {
  constexpr unsigned int QNX_CORE_INFO = 7;
  constexpr unsigned int QNX_CORE_STATUS = 8;
  constexpr unsigned int QNX_CORE_GREG = 9;
  constexpr unsigned int QNX_CORE_FPREG = 10;
  constexpr zel_vma STATUS_FLAG_CURRENT = 0x80;
  core_elf_obj_tdata *const core = core_of(azel);
  switch (note->type) {
    case QNX_CORE_INFO:
      return note_pseudosection(azel, ".qnx_core_info", *note);
    case QNX_CORE_STATUS: {
      if (!desc_has(*note, 0, 16)) return false;
      const char *const d = note->descdata;
      core->pid = static_cast<int>(get32(azel, d));
      qnx_thread_id = static_cast<long>(get32(azel, d + 4));
      const zel_vma flags = get32(azel, d + 8);
      const auto sig = static_cast<short>(azel->xvec->zel_getx16(d + 14));
      if (sig > 0) {
        core->signal = sig;
        core->lwpid = static_cast<int>(qnx_thread_id);
      }
      if ((flags & STATUS_FLAG_CURRENT) != 0) core->lwpid = static_cast<int>(qnx_thread_id);
      char *const name = arena_name(azel, "%s/%ld", ".qnx_core_status", qnx_thread_id);
      if (name == nullptr) return false;
      asection *const sect = make_contents_section(azel, name, note->descsz, note->descpos,
                                                   PSEUDO_ALIGNMENT_POWER);
      return sect != nullptr && elfcore_maybe_make_sect(azel, ".qnx_core_status", sect);
    }
    case QNX_CORE_GREG:
    case QNX_CORE_FPREG: {
      const char *const base = note->type == QNX_CORE_GREG ? ".reg" : ".reg2";
      char *const name = arena_name(azel, "%s/%ld", base, qnx_thread_id);
      if (name == nullptr) return false;
      asection *const sect = make_contents_section(azel, name, note->descsz, note->descpos,
                                                   PSEUDO_ALIGNMENT_POWER);
      if (sect == nullptr) return false;
      return qnx_thread_id != core->lwpid || elfcore_maybe_make_sect(azel, base, sect);
    }
    default:
      return true;
  }
}

bool elfcore_grok_spu_note(zel *azel, Elf_Internal_Note *note) {
  if (note->namesz == 0) return false;
  auto *const name = static_cast<char *>(zel_alloc(azel, note->namesz));
  if (name == nullptr) return false;
  std::memcpy(name, note->namedata, note->namesz);
  name[note->namesz - 1] = '\0';
  return make_contents_section(azel, name, note->descsz, note->descpos, 1) != nullptr;
}

struct note_owner {
  const char *prefix;
  bool (*handler)(zel *, Elf_Internal_Note *);
};

// Searched from the last row to the first; the empty prefix takes every
// owner.
constexpr note_owner NOTE_OWNERS[] = {
    {"", elfcore_grok_note},
    {"FreeBSD", elfcore_grok_freebsd_note},
    {"NetBSD-CORE", elfcore_grok_netbsd_note},
    {"OpenBSD", elfcore_grok_openbsd_note},
    {"QNX", elfcore_grok_nto_note},
    {"SPU/", elfcore_grok_spu_note},
};

// The two ELF classes of core recognition.
struct core_class32 {
  using Ehdr = Elf32_External_Ehdr;
  using Phdr = Elf32_External_Phdr;
  using Shdr = Elf32_External_Shdr;
  static constexpr unsigned int elfclass = ELFCLASS32;
  static const elf_size_info *size_info() { return &_zel_elf32_size_info; }
  static void swap_phdr_in(zel *azel, const Phdr *src, Elf_Internal_Phdr *dst) {
    zel_elf32_swap_phdr_in(azel, src, dst);
  }
};

struct core_class64 {
  using Ehdr = Elf64_External_Ehdr;
  using Phdr = Elf64_External_Phdr;
  using Shdr = Elf64_External_Shdr;
  static constexpr unsigned int elfclass = ELFCLASS64;
  static const elf_size_info *size_info() { return &_zel_elf64_size_info; }
  static void swap_phdr_in(zel *azel, const Phdr *src, Elf_Internal_Phdr *dst) {
    zel_elf64_swap_phdr_in(azel, src, dst);
  }
};

bool names_machine(const elf_backend_data *bed, unsigned int machine) {
  return machine == bed->elf_machine_code ||
         (bed->elf_machine_alt1 != 0 && machine == bed->elf_machine_alt1) ||
         (bed->elf_machine_alt2 != 0 && machine == bed->elf_machine_alt2);
}

// Whether a configured ELF vector of this class is made for `machine`.
bool machine_has_own_vector(const elf_size_info *s, unsigned int machine) {
  for (const zel_target *const *t = zel_target_vector; *t != nullptr; ++t) {
    const zel_target *const target = *t;
    if (target->flavour != zel_target_elf_flavour) continue;
    const elf_backend_data *const bed = xvec_get_elf_backend_data(target);
    if (bed == nullptr || bed->s == nullptr || bed->s->elfclass != s->elfclass) continue;
    if (bed->elf_machine_code != EM_NONE && names_machine(bed, machine)) return true;
  }
  return false;
}

// Largest number of program headers a core file may have.
constexpr unsigned int MAX_CORE_PROGRAM_HEADERS = 67108863;

template <typename C>
const zel_target *core_file_p(zel *azel) {
  auto reject = []() -> const zel_target * {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  };
  typename C::Ehdr x_ehdr;
  if (zel_bread(&x_ehdr, sizeof x_ehdr, azel) != sizeof x_ehdr) {
    if (zel_get_error() == zel_error_system_call) return nullptr;
    return reject();
  }
  if (x_ehdr.e_ident[EI_MAG0] != ELFMAG0 || x_ehdr.e_ident[EI_MAG1] != ELFMAG1 ||
      x_ehdr.e_ident[EI_MAG2] != ELFMAG2 || x_ehdr.e_ident[EI_MAG3] != ELFMAG3 ||
      x_ehdr.e_ident[EI_CLASS] != C::elfclass)
    return reject();
  switch (x_ehdr.e_ident[EI_DATA]) {
    case ELFDATA2LSB:
      if (azel->xvec->header_byteorder != ZEL_ENDIAN_LITTLE) return reject();
      break;
    case ELFDATA2MSB:
      if (azel->xvec->header_byteorder != ZEL_ENDIAN_BIG) return reject();
      break;
    default:
      return reject();
  }

  if (!azel->xvec->_zel_set_format[zel_core](azel)) return nullptr;
  Elf_Internal_Ehdr *const i_ehdrp = elf_elfheader(azel);
  elf_swap_ehdr_in(azel, &x_ehdr, i_ehdrp);

  const elf_backend_data *const ebd = get_elf_backend_data(azel);
  if (!names_machine(ebd, i_ehdrp->e_machine)) {
    if (ebd->elf_machine_code != EM_NONE) return reject();
    if (machine_has_own_vector(C::size_info(), i_ehdrp->e_machine)) return reject();
  }
  if (i_ehdrp->e_phoff == 0 || i_ehdrp->e_type != ET_CORE ||
      i_ehdrp->e_phentsize != sizeof(typename C::Phdr))
    return reject();

  if (i_ehdrp->e_shoff != 0 && i_ehdrp->e_phnum == PN_XNUM) {
    typename C::Shdr x_shdr;
    if (!elf_read_at(azel, i_ehdrp->e_shoff, sizeof x_shdr, &x_shdr)) return nullptr;
    Elf_Internal_Shdr i_shdr;
    elf_swap_shdr_in(azel, &x_shdr, &i_shdr);
    if (i_shdr.sh_info != 0) i_ehdrp->e_phnum = i_shdr.sh_info;
  }

  const zel_size_type phsize = sizeof(typename C::Phdr);
  if (i_ehdrp->e_phnum > 1) {
    if (i_ehdrp->e_phnum > MAX_CORE_PROGRAM_HEADERS) return reject();
    const zel_size_type last = i_ehdrp->e_phoff + zel_size_type{i_ehdrp->e_phnum - 1} * phsize;
    if (last <= i_ehdrp->e_phoff) return reject();
  }
  // The whole table must be in the file before it is allocated.
  if (!elf_range_in_file(azel, i_ehdrp->e_phoff, i_ehdrp->e_phnum * phsize)) return nullptr;
  if (zel_seek(azel, static_cast<file_ptr>(i_ehdrp->e_phoff), SEEK_SET) != 0) return reject();

  auto *const phdrs = static_cast<Elf_Internal_Phdr *>(
      zel_alloc2(azel, i_ehdrp->e_phnum == 0 ? 1 : i_ehdrp->e_phnum, sizeof(Elf_Internal_Phdr)));
  if (phdrs == nullptr) return nullptr;
  elf_tdata(azel)->phdr = phdrs;
  for (unsigned int i = 0; i < i_ehdrp->e_phnum; ++i) {
    typename C::Phdr x_phdr;
    if (zel_bread(&x_phdr, sizeof x_phdr, azel) != sizeof x_phdr) return nullptr;
    C::swap_phdr_in(azel, &x_phdr, &phdrs[i]);
  }

  if (!zel_default_set_arch_mach(azel, ebd->arch, 0) && ebd->elf_machine_code != EM_NONE)
    return nullptr;
  if (ebd->elf_backend_object_p != nullptr && !ebd->elf_backend_object_p(azel)) return reject();

  for (unsigned int i = 0; i < i_ehdrp->e_phnum; ++i)
    if (!zel_section_from_phdr(azel, &phdrs[i], static_cast<int>(i))) return nullptr;

  zel_size_type high = 0;
  for (unsigned int i = 0; i < i_ehdrp->e_phnum; ++i)
    if (phdrs[i].p_filesz != 0 && phdrs[i].p_offset + phdrs[i].p_filesz > high)
      high = phdrs[i].p_offset + phdrs[i].p_filesz;
  const zel_size_type filesize = _zel_elf_file_size(azel);
  if (filesize != ~static_cast<zel_size_type>(0) && filesize < high)
    _zel_error_handler("Warning: %B is truncated: expected core file size >= %lu, found: %lu.",
                       azel, static_cast<unsigned long>(high),
                       static_cast<unsigned long>(filesize));

  azel->start_address = i_ehdrp->e_entry;
  return azel->xvec;
}

bool matches_executable(zel *core_zel, zel *exec_zel) {
  if (core_zel->xvec != exec_zel->xvec) {
    zel_set_error(zel_error_system_call);
    return false;
  }
  const char *const program = core_of(core_zel)->program;
  if (program == nullptr) return true;
  const char *execname = exec_zel->filename;
  if (execname == nullptr) return false;
  const char *const slash = std::strrchr(execname, '/');
  if (slash != nullptr) execname = slash + 1;
  return std::strcmp(execname, program) == 0;
}

}  // namespace

bool _zel_elfcore_grok_note_by_owner(zel *azel, Elf_Internal_Note *note) {
  for (std::size_t i = std::size(NOTE_OWNERS); i-- > 0;)
    if (owner_starts_with(*note, NOTE_OWNERS[i].prefix)) return NOTE_OWNERS[i].handler(azel, note);
  return true;
}

bool _zel_elfcore_make_pseudosection(zel *azel, const char *name, std::size_t size,
                                     zel_vma filepos) {
  const core_elf_obj_tdata *const core = core_of(azel);
  const long thread = core->lwpid != 0 ? core->lwpid : core->pid;
  char *const threaded_name = arena_name(azel, "%s/%ld", name, thread);
  if (threaded_name == nullptr) return false;
  asection *const sect =
      make_contents_section(azel, threaded_name, size, filepos, PSEUDO_ALIGNMENT_POWER);
  return sect != nullptr && elfcore_maybe_make_sect(azel, name, sect);
}

bool elfcore_maybe_make_sect(zel *azel, const char *name, asection *sect) {
  if (zel_get_section_by_name(azel, name) != nullptr) return true;
  asection *const sect2 = zel_make_section_anyway_with_flags(azel, name, sect->flags);
  if (sect2 == nullptr) return false;
  sect2->size = sect->size;
  sect2->filepos = sect->filepos;
  sect2->alignment_power = sect->alignment_power;
  return true;
}

char *_zel_elfcore_strndup(zel *azel, const char *start, std::size_t max) {
  const void *const nul = std::memchr(start, '\0', max);
  const std::size_t len = nul != nullptr ? static_cast<const char *>(nul) - start : max;
  auto *const dups = static_cast<char *>(zel_alloc(azel, len + 1));
  if (dups == nullptr) return nullptr;
  std::memcpy(dups, start, len);
  dups[len] = '\0';
  return dups;
}

const zel_target *zel_elf32_core_file_p(zel *azel) { return core_file_p<core_class32>(azel); }
const zel_target *zel_elf64_core_file_p(zel *azel) { return core_file_p<core_class64>(azel); }

char *zel_elf32_core_file_failing_command(zel *azel) { return core_of(azel)->command; }
char *zel_elf64_core_file_failing_command(zel *azel) { return core_of(azel)->command; }
int zel_elf32_core_file_failing_signal(zel *azel) { return core_of(azel)->signal; }
int zel_elf64_core_file_failing_signal(zel *azel) { return core_of(azel)->signal; }
int zel_elf32_core_file_pid(zel *azel) { return core_of(azel)->pid; }
int zel_elf64_core_file_pid(zel *azel) { return core_of(azel)->pid; }

bool zel_elf32_core_file_matches_executable_p(zel *core_zel, zel *exec_zel) {
  return matches_executable(core_zel, exec_zel);
}

bool zel_elf64_core_file_matches_executable_p(zel *core_zel, zel *exec_zel) {
  return matches_executable(core_zel, exec_zel);
}

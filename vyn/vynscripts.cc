// The built-in scripts, written out from one template.  Each text is made
// the first time it is asked for and kept, so the script that is parsed and
// the one printed by --verbose are the same bytes.
#include "vynscripts.h"

#include <map>
#include <vector>
#include <utility>

#include "vyn.h"

const vyn_builtin_scripts elf_i386_scripts = {"elf_i386", "elf32-i386", "i386", "0x08048000",
                                              false, 32, "32", true, false, false};
const vyn_builtin_scripts elf_iamcu_scripts = {"elf_iamcu", "elf32-iamcu", "iamcu",
                                               "0x08048000", false, 32, "", true, false, false};
const vyn_builtin_scripts elf_x86_64_scripts = {"elf_x86_64", "elf64-x86-64", "i386:x86-64",
                                                "0x400000", true, 64, "64", true, true, true};
const vyn_builtin_scripts elf32_x86_64_scripts = {"elf32_x86_64", "elf32-x86-64", "i386:x64-32",
                                                  "0x400000", true, 32, "x32", false, false, true};
const vyn_builtin_scripts elf_l1om_scripts = {"elf_l1om", "elf64-l1om", "l1om", "0x400000",
                                              true, 64, "", false, false, true};
const vyn_builtin_scripts elf_k1om_scripts = {"elf_k1om", "elf64-k1om", "k1om", "0x400000",
                                              true, 64, "", false, false, true};

namespace {

const char *const titles[script_variant_count] = {
    "Script for vyn -Ur: link w/out relocation, do create constructors",
    "Script for vyn -r: link without relocation",
    "Script for -N: mix text and data on same page; don't align data",
    "Script for -n: mix text and data on same page",
    "Script for -pie -z combreloc -z now -z relro: position independent executable, combine & sort relocs",
    "Script for -pie -z combreloc: position independent executable, combine & sort relocs",
    "Script for vyn -pie: link position independent executable",
    "Script for --shared -z combreloc -z now -z relro: shared library, combine & sort relocs",
    "Script for --shared -z combreloc: shared library, combine & sort relocs",
    "Script for vyn --shared: link shared library",
    "Script for -z combreloc -z now -z relro: combine and sort reloc sections",
    "Script for -z combreloc: combine and sort reloc sections",
    "Default linker script, for normal executables",
};

// The directory of the installation's own libraries for the target.
const char *const tool_dir = "=/usr/local/x86_64-morvane-linux";

struct writer {
  std::string out;
  void line(const std::string &text) { out += "  " + text + "\n"; }
  void section(const std::string &name, const std::string &addr, const std::string &body,
               const char *constraint = nullptr) {
    std::string head = name;
    if (!addr.empty()) head += " " + addr;
    head += " :";
    if (constraint != nullptr) head += std::string(" ") + constraint;
    line(head + " { " + body + " }");
  }
};

std::string word_align(const vyn_builtin_scripts &s) {
  return std::to_string(s.word) + " / 8";
}

void header(writer &w, const vyn_builtin_scripts &s, vyn_script_variant v, bool relocatable) {
  w.out += std::string("/* ") + titles[v] + " */\n";
  w.out += std::string("/* The built-in layout of vyn for ") + s.emulation +
           "; copy and change it freely.  */\n";
  w.out += std::string("OUTPUT_FORMAT(\"") + s.format + "\", \"" + s.format + "\",\n\t      \"" +
           s.format + "\")\n";
  w.out += std::string("OUTPUT_ARCH(") + s.arch + ")\n";
  if (relocatable) return;
  w.out += "ENTRY(_start)\n";
  std::string dirs;
  auto add = [&dirs](const std::string &d) { dirs += "SEARCH_DIR(\"" + d + "\"); "; };
  const std::string suffix = s.libdirs;
  if (!suffix.empty()) {
    add(std::string(tool_dir) + "/lib" + suffix);
    add("=/usr/local/lib" + suffix);
    add("=/lib" + suffix);
    add("=/usr/lib" + suffix);
    add(std::string(tool_dir) + "/lib");
    add("=/usr/local/lib");
    add("=/lib");
    add("=/usr/lib");
  } else {
    add(std::string(tool_dir) + "/lib");
  }
  dirs.pop_back();
  w.out += dirs + "\n";
}

// The relocation sections of rows 11 to 23 with the large-model ones.
std::vector<std::pair<std::string, std::string>> reloc_rows(const vyn_builtin_scripts &s) {
  const std::string R = s.rela ? ".rela" : ".rel";
  std::vector<std::pair<std::string, std::string>> rows = {
      {"init", "*(" + R + ".init)"},
      {"text", "*(" + R + ".text " + R + ".text.* " + R + ".gnu.linkonce.t.*)"},
      {"fini", "*(" + R + ".fini)"},
      {"rodata", "*(" + R + ".rodata " + R + ".rodata.* " + R + ".gnu.linkonce.r.*)"},
      {"data.rel.ro",
       "*(" + R + ".data.rel.ro " + R + ".data.rel.ro.* " + R + ".gnu.linkonce.d.rel.ro.*)"},
      {"data", "*(" + R + ".data " + R + ".data.* " + R + ".gnu.linkonce.d.*)"},
      {"tdata", "*(" + R + ".tdata " + R + ".tdata.* " + R + ".gnu.linkonce.td.*)"},
      {"tbss", "*(" + R + ".tbss " + R + ".tbss.* " + R + ".gnu.linkonce.tb.*)"},
      {"ctors", "*(" + R + ".ctors)"},
      {"dtors", "*(" + R + ".dtors)"},
      {"got", "*(" + R + ".got)"},
      {"bss", "*(" + R + ".bss " + R + ".bss.* " + R + ".gnu.linkonce.b.*)"},
  };
  if (s.large) {
    rows.push_back({"ldata", "*(.rela.ldata .rela.ldata.* .rela.gnu.linkonce.l.*)"});
    rows.push_back({"lbss", "*(.rela.lbss .rela.lbss.* .rela.gnu.linkonce.lb.*)"});
    rows.push_back({"lrodata", "*(.rela.lrodata .rela.lrodata.* .rela.gnu.linkonce.lr.*)"});
  }
  rows.push_back({"ifunc", "*(" + R + ".ifunc)"});
  return rows;
}

void debug_sections(writer &w, bool relocatable) {
  w.line("/* Stabs debugging sections.  */");
  for (const char *name :
       {".stab", ".stabstr", ".stab.excl", ".stab.exclstr", ".stab.index", ".stab.indexstr",
        ".comment", ".debug", ".line", ".debug_srcinfo", ".debug_sfnames", ".debug_aranges",
        ".debug_pubnames"})
    w.section(name, "0", std::string("*(") + name + ")");
  w.section(".debug_info", "0",
            relocatable ? "*(.debug_info)" : "*(.debug_info .gnu.linkonce.wi.*)");
  w.section(".debug_abbrev", "0", "*(.debug_abbrev)");
  w.section(".debug_line", "0", "*(.debug_line .debug_line.* .debug_line_end )");
  for (const char *name :
       {".debug_frame", ".debug_str", ".debug_loc", ".debug_macinfo", ".debug_weaknames",
        ".debug_funcnames", ".debug_typenames", ".debug_varnames", ".debug_pubtypes",
        ".debug_ranges", ".debug_macro"})
    w.section(name, "0", std::string("*(") + name + ")");
  w.section(".gnu.attributes", "0", "KEEP (*(.gnu.attributes))");
}

std::string relocatable_script(const vyn_builtin_scripts &s, vyn_script_variant v) {
  writer w;
  header(w, s, v, true);
  const std::string R = s.rela ? ".rela" : ".rel";
  w.out += "SECTIONS\n{\n";
  for (const char *name : {".interp", ".note.gnu.build-id", ".hash", ".gnu.hash", ".dynsym",
                           ".dynstr", ".gnu.version", ".gnu.version_d", ".gnu.version_r"}) {
    const bool no_addr = std::string(name) == ".note.gnu.build-id";
    w.section(name, no_addr ? "" : "0", std::string("*(") + name + ")");
  }
  std::vector<std::string> rels = {"init", "text", "fini", "rodata", "data.rel.ro", "data",
                                   "tdata", "tbss", "ctors", "dtors", "got", "bss"};
  if (s.large) rels.insert(rels.end(), {"ldata", "lbss", "lrodata"});
  rels.insert(rels.end(), {"ifunc", "plt"});
  for (const std::string &r : rels) {
    const std::string name = (r == "ldata" || r == "lbss" || r == "lrodata" ? ".rela." : R + ".") + r;
    w.section(name, "0", "*(" + name + ")");
  }
  w.section(".init", "0", "KEEP (*(SORT_NONE(.init)))");
  w.section(".plt", "0", "*(.plt) *(.iplt)");
  if (s.plt_got) w.section(".plt.got", "0", "*(.plt.got)");
  if (s.plt_bnd) w.section(".plt.bnd", "0", "*(.plt.bnd)");
  w.section(".text", "0", "*(.text .stub) *(.gnu.warning)");
  w.section(".fini", "0", "KEEP (*(SORT_NONE(.fini)))");
  w.section(".rodata", "0", "*(.rodata)");
  w.section(".rodata1", "0", "*(.rodata1)");
  w.section(".eh_frame_hdr", "", "*(.eh_frame_hdr)");
  w.section(".eh_frame", "0", "KEEP (*(.eh_frame))", "ONLY_IF_RO");
  w.section(".gcc_except_table", "0", "*(.gcc_except_table .gcc_except_table.*)", "ONLY_IF_RO");
  w.section(".gnu_extab", "0", "*(.gnu_extab*)", "ONLY_IF_RO");
  w.section(".exception_ranges", "0", "*(.exception_ranges .exception_ranges*)", "ONLY_IF_RO");
  w.section(".eh_frame", "0", "KEEP (*(.eh_frame))", "ONLY_IF_RW");
  w.section(".gnu_extab", "0", "*(.gnu_extab)", "ONLY_IF_RW");
  w.section(".gcc_except_table", "0", "*(.gcc_except_table .gcc_except_table.*)", "ONLY_IF_RW");
  w.section(".exception_ranges", "0", "*(.exception_ranges .exception_ranges*)", "ONLY_IF_RW");
  w.section(".tdata", "0", "*(.tdata)");
  w.section(".tbss", "0", "*(.tbss)");
  w.section(".preinit_array", "0", "KEEP (*(.preinit_array))");
  w.section(".jcr", "0", "KEEP (*(.jcr))");
  w.section(".dynamic", "0", "*(.dynamic)");
  w.section(".got", "0", "*(.got) *(.igot)");
  w.section(".got.plt", "0", "*(.got.plt) *(.igot.plt)");
  w.section(".data", "0", v == script_Ur ? "*(.data) SORT(CONSTRUCTORS)" : "*(.data)");
  w.section(".data1", "0", "*(.data1)");
  w.section(".bss", "0", "*(.dynbss) *(.bss) *(COMMON)");
  if (s.large) {
    w.section(".lbss", "0", "*(.dynlbss) *(.lbss) *(LARGE_COMMON)");
    w.section(".lrodata", "0", "*(.lrodata)");
    w.section(".ldata", "0", "*(.ldata)");
  }
  debug_sections(w, true);
  w.out += "}\n";
  return w.out;
}

std::string linked_script(const vyn_builtin_scripts &s, vyn_script_variant v) {
  const bool shared = v == script_shared || v == script_shared_c || v == script_shared_cwn;
  const bool pie = v == script_pie || v == script_pie_c || v == script_pie_cwn;
  const bool combreloc = v == script_pie_c || v == script_pie_cwn || v == script_shared_c ||
                         v == script_shared_cwn || v == script_exec_c || v == script_exec_cwn;
  const bool now = v == script_pie_cwn || v == script_shared_cwn || v == script_exec_cwn;
  const bool omagic = v == script_N;
  const std::string R = s.rela ? ".rela" : ".rel";
  const std::string start = (shared || pie) ? "0" : s.text_start;
  const std::string W = word_align(s);
  writer w;
  header(w, s, v, false);
  w.out += "SECTIONS\n{\n";
  w.line("/* Read-only sections, merged into text segment: */");
  const std::string text_segment = "SEGMENT_START(\"text-segment\", " + start + ")";
  if (shared) {
    w.line(". = " + text_segment + " + SIZEOF_HEADERS;");
  } else {
    w.line("PROVIDE (__executable_start = " + text_segment + "); . = " + text_segment +
           " + SIZEOF_HEADERS;");
    w.section(".interp", "", "*(.interp)");
  }
  for (const char *name : {".note.gnu.build-id", ".hash", ".gnu.hash", ".dynsym", ".dynstr",
                           ".gnu.version", ".gnu.version_d", ".gnu.version_r"})
    w.section(name, "", std::string("*(") + name + ")");
  const auto rows = reloc_rows(s);
  if (combreloc) {
    std::string body;
    for (const auto &[name, inputs] : rows) {
      if (s.rela && name == "data.rel.ro") continue;
      body += (body.empty() ? "" : " ") + inputs;
    }
    w.section(R + ".dyn", "", body);
  } else {
    for (const auto &[name, inputs] : rows) {
      const bool large_row = name == "ldata" || name == "lbss" || name == "lrodata";
      w.section((large_row ? ".rela." : R + ".") + name, "", inputs);
    }
  }
  const std::string iplt = s.rela ? "__rela_iplt" : "__rel_iplt";
  if (shared)
    w.section(R + ".plt", "", "*(" + R + ".plt) *(" + R + ".iplt)");
  else
    w.section(R + ".plt", "",
              "*(" + R + ".plt) PROVIDE_HIDDEN (" + iplt + "_start = .); *(" + R +
                  ".iplt) PROVIDE_HIDDEN (" + iplt + "_end = .);");
  w.section(".init", "", "KEEP (*(SORT_NONE(.init)))");
  w.section(".plt", "", "*(.plt) *(.iplt)");
  if (s.plt_got) w.section(".plt.got", "", "*(.plt.got)");
  if (s.plt_bnd) w.section(".plt.bnd", "", "*(.plt.bnd)");
  w.section(".text", "",
            "*(.text.unlikely .text.*_unlikely .text.unlikely.*) *(.text.exit .text.exit.*) "
            "*(.text.startup .text.startup.*) *(.text.hot .text.hot.*) "
            "*(.text .stub .text.* .gnu.linkonce.t.*) *(.gnu.warning)");
  w.section(".fini", "", "KEEP (*(SORT_NONE(.fini)))");
  w.line("PROVIDE (__etext = .);");
  w.line("PROVIDE (_etext = .);");
  w.line("PROVIDE (etext = .);");
  w.section(".rodata", "", "*(.rodata .rodata.* .gnu.linkonce.r.*)");
  w.section(".rodata1", "", "*(.rodata1)");
  w.section(".eh_frame_hdr", "", "*(.eh_frame_hdr) *(.eh_frame_entry .eh_frame_entry.*)");
  w.section(".eh_frame", "", "KEEP (*(.eh_frame)) *(.eh_frame.*)", "ONLY_IF_RO");
  w.section(".gcc_except_table", "", "*(.gcc_except_table .gcc_except_table.*)", "ONLY_IF_RO");
  w.section(".gnu_extab", "", "*(.gnu_extab*)", "ONLY_IF_RO");
  w.section(".exception_ranges", "", "*(.exception_ranges .exception_ranges*)", "ONLY_IF_RO");
  w.line("/* Adjust the address for the data segment.  */");
  if (omagic)
    w.line(". = .;");
  else
    w.line(". = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));");
  w.section(".eh_frame", "", "KEEP (*(.eh_frame)) *(.eh_frame.*)", "ONLY_IF_RW");
  w.section(".gnu_extab", "", "*(.gnu_extab)", "ONLY_IF_RW");
  w.section(".gcc_except_table", "", "*(.gcc_except_table .gcc_except_table.*)", "ONLY_IF_RW");
  w.section(".exception_ranges", "", "*(.exception_ranges .exception_ranges*)", "ONLY_IF_RW");
  w.section(".tdata", "", "*(.tdata .tdata.* .gnu.linkonce.td.*)");
  w.section(".tbss", "", "*(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon)");
  auto bracketed = [shared](const std::string &sym, const std::string &body) {
    if (shared) return body;
    return "PROVIDE_HIDDEN (" + sym + "_start = .); " + body + " PROVIDE_HIDDEN (" + sym +
           "_end = .);";
  };
  w.section(".preinit_array", "", bracketed("__preinit_array", "KEEP (*(.preinit_array))"));
  w.section(".init_array", "",
            bracketed("__init_array",
                      "KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*))) "
                      "KEEP (*(.init_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .ctors))"));
  w.section(".fini_array", "",
            bracketed("__fini_array",
                      "KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*))) "
                      "KEEP (*(.fini_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .dtors))"));
  for (const char *t : {"ctors", "dtors"}) {
    const std::string n = t;
    w.section("." + n, "",
              "KEEP (*crtbegin.o(." + n + ")) KEEP (*crtbegin?.o(." + n +
                  ")) KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) ." + n + ")) KEEP (*(SORT(." +
                  n + ".*))) KEEP (*(." + n + "))");
  }
  w.section(".jcr", "", "KEEP (*(.jcr))");
  w.section(".data.rel.ro", "",
            "*(.data.rel.ro.local* .gnu.linkonce.d.rel.ro.local.*) "
            "*(.data.rel.ro .data.rel.ro.* .gnu.linkonce.d.rel.ro.*)");
  w.section(".dynamic", "", "*(.dynamic)");
  const std::string reserve = s.rela ? "24" : "12";
  if (now) {
    w.section(".got", "", "*(.got.plt) *(.igot.plt) *(.got) *(.igot)");
    if (!omagic) w.line(". = DATA_SEGMENT_RELRO_END (0, .);");
  } else {
    w.section(".got", "", "*(.got) *(.igot)");
    if (!omagic)
      w.line(". = DATA_SEGMENT_RELRO_END (SIZEOF (.got.plt) >= " + reserve + " ? " + reserve +
             " : 0, .);");
    w.section(".got.plt", "", "*(.got.plt) *(.igot.plt)");
  }
  w.section(".data", "", "*(.data .data.* .gnu.linkonce.d.*) SORT(CONSTRUCTORS)");
  w.section(".data1", "", "*(.data1)");
  w.line("_edata = .; PROVIDE (edata = .);");
  w.line(". = .;");
  w.line("__bss_start = .;");
  w.section(".bss", "",
            "*(.dynbss) *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) . = ALIGN(. != 0 ? " + W +
                " : 1);");
  if (s.large)
    w.section(".lbss", "", "*(.dynlbss) *(.lbss .lbss.* .gnu.linkonce.lb.*) *(LARGE_COMMON)");
  w.line(". = ALIGN(" + W + ");");
  w.line(". = SEGMENT_START(\"ldata-segment\", .);");
  if (s.large) {
    const std::string addr = "ALIGN(CONSTANT (MAXPAGESIZE)) + (. & (CONSTANT (MAXPAGESIZE) - 1))";
    w.section(".lrodata", addr, "*(.lrodata .lrodata.* .gnu.linkonce.lr.*)");
    w.section(".ldata", addr,
              "*(.ldata .ldata.* .gnu.linkonce.l.*) . = ALIGN(. != 0 ? " + W + " : 1);");
  }
  w.line(". = ALIGN(" + W + ");");
  w.line("_end = .; PROVIDE (end = .);");
  if (!omagic) w.line(". = DATA_SEGMENT_END (.);");
  debug_sections(w, false);
  w.section("/DISCARD/", "", "*(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*)");
  w.out += "}\n";
  return w.out;
}

}  // namespace

const char *vyn_builtin_script(const vyn_builtin_scripts &scripts, vyn_script_variant variant) {
  static std::map<std::pair<const vyn_builtin_scripts *, int>, std::string> texts;
  std::string &text = texts[{&scripts, variant}];
  if (text.empty())
    text = (variant == script_r || variant == script_Ur) ? relocatable_script(scripts, variant)
                                                         : linked_script(scripts, variant);
  return text.c_str();
}

vyn_script_variant vyn_choose_script_variant() {
  constexpr zel_vma DF_BIND_NOW = 0x8;
  const bool c = link_info.combreloc;
  const bool cwn = c && link_info.relro && (link_info.flags & DF_BIND_NOW) != 0;
  if (zel_link_relocatable(&link_info))
    return config.build_constructors ? script_Ur : script_r;
  if (!config.text_read_only) return script_N;
  if (!config.magic_demand_paged) return script_n;
  if (link_info.type == type_pie) return cwn ? script_pie_cwn : c ? script_pie_c : script_pie;
  if (link_info.type == type_dll)
    return cwn ? script_shared_cwn : c ? script_shared_c : script_shared;
  return cwn ? script_exec_cwn : c ? script_exec_c : script_exec;
}

const char *vyn_choose_builtin_script(const vyn_builtin_scripts &scripts) {
  return vyn_builtin_script(scripts, vyn_choose_script_variant());
}

// Archives in the common format (normal and thin), library groups of
// --start-lib, and the decision which members a link needs.
#ifndef MANDREL_ARCHIVE_H
#define MANDREL_ARCHIVE_H

#include <sys/types.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mandrel/fileread.h"

namespace mandrel {

class Dirsearch;
class Input_file;
class Input_file_lib;
class Input_objects;
class Layout;
class Mapfile;
class Object;
class Symbol;
class Symbol_table;
struct Read_symbols_data;

class Library_base {
 public:
  enum Should_include { SHOULD_INCLUDE_NO = 0, SHOULD_INCLUDE_YES = 1, SHOULD_INCLUDE_UNKNOWN = 2 };

  class Symbol_visitor_base {
   public:
    virtual ~Symbol_visitor_base() = default;
    virtual void visit(const char *) = 0;
  };

  explicit Library_base(const Task *task) : task_(task) {}
  virtual ~Library_base() = default;

  const std::string &filename() const { return do_filename(); }
  Timespec get_mtime() { return do_get_mtime(); }
  void for_all_unused_symbols(Symbol_visitor_base *v) const { do_for_all_unused_symbols(v); }

  // The decision for one symbol name of a map or an object; the symbol found
  // and, when the member is wanted for another reason than an undefined
  // reference, the reason.
  static Should_include should_include_member(Symbol_table *symtab, Layout *layout,
                                              const char *sym_name, Symbol **symp,
                                              std::string *why, char **tmpbufp,
                                              size_t *tmpbuflen);
  // The same for a name without a version, whose name-pool hash is known.
  static Should_include should_include_unversioned(Symbol_table *symtab, Layout *layout,
                                                   const char *name, size_t len, uint64_t hash,
                                                   Symbol **symp, std::string *why);

 protected:
  // The decision once the symbol (or null) is known.
  static Should_include decide(Layout *layout, const char *name, Symbol *sym, Symbol **symp,
                               std::string *why);

  virtual const std::string &do_filename() const = 0;
  virtual Timespec do_get_mtime() = 0;
  virtual void do_for_all_unused_symbols(Symbol_visitor_base *) const = 0;

  const Task *task_;
};

// One member of a --start-lib group: the object and its symbol data.
struct Archive_member {
  Object *obj_ = nullptr;
  Read_symbols_data *sd_ = nullptr;
  unsigned int arg_serial_ = 0;
};

class Archive : public Library_base {
 public:
  static const char armag[8];
  static const char armagt[8];
  static const int sarmag = 8;

  Archive(const std::string &name, Input_file *input_file, bool is_thin_archive,
          Dirsearch *dirpath, const Task *task);
  ~Archive() override;

  void setup();
  bool add_symbols(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                   Mapfile *mapfile);
  const std::string &name() const { return name_; }
  Input_file *input_file() const { return input_file_; }
  bool is_thin_archive() const { return is_thin_archive_; }
  bool no_export() const { return no_export_; }
  File_read &file();
  void lock(const Task *t);
  void unlock(const Task *t);
  bool is_locked() const;
  void release();
  Task_token *token();
  void clear_uncached_views();
  void unlock_nested_archives();
  size_t count_members();
  // The object for the member whose header is at off, or null.
  Object *get_elf_object_for_member(off_t off, bool *punconfigured);
  bool defines_symbol(Symbol *sym) const;

  static void print_stats();

  // One member header as the iteration sees it.
  struct Header {
    std::string name;
    off_t off = 0;
    off_t nested_off = 0;
    section_size_type size = 0;
  };

 protected:
  const std::string &do_filename() const override;
  Timespec do_get_mtime() override;
  void do_for_all_unused_symbols(Symbol_visitor_base *v) const override;

 private:
  struct Armap_entry {
    off_t name_offset;
    off_t file_offset;
  };
  // What a scan knows of an entry's name; a rescan reuses the hash.
  enum : uint8_t { NAME_NEW = 0, NAME_HASHED = 1, NAME_VERSIONED = 2 };

  off_t read_header(off_t off, bool cache, std::string *pname, off_t *nested_off);
  off_t interpret_header(const unsigned char *hdr, off_t off, std::string *pname,
                         off_t *nested_off) const;
  template <int mapsize>
  void read_armap(off_t start, section_size_type size);
  bool get_file_and_offset(off_t off, Input_file **input_file, off_t *memoff, off_t *memsize,
                           std::string *member_name);
  bool include_member(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                      off_t off, Mapfile *mapfile, Symbol *sym, const char *why);
  bool include_all_members(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                           Mapfile *mapfile);
  // The next member at or after pos, or false at the end.
  bool next_member(off_t *pos, Header *hdr);

  std::string name_;
  Input_file *input_file_;
  std::vector<Armap_entry> armap_;
  // The map's names: in the mapped file, or in armap_copy_ when the file's
  // views do not last.
  const char *armap_names_ = nullptr;
  size_t armap_names_size_ = 0;
  std::string armap_copy_;
  std::string extended_names_;
  std::vector<bool> armap_checked_;
  // Per entry, made on the first scan: the NAME_ state and the hash.
  std::vector<uint8_t> armap_name_state_;
  std::vector<uint64_t> armap_hashes_;
  off_t armap_names_end_ = 0;  // past the last name's NUL
  std::unordered_set<off_t> seen_offsets_;
  // The number of objects in the link when a scan of the map last ended.
  int objects_at_last_scan_ = -1;
  bool is_thin_archive_;
  bool included_member_ = false;
  std::unordered_map<std::string, Archive *> nested_archives_;
  std::vector<Input_file *> member_files_;
  Dirsearch *dirpath_;
  unsigned int num_members_ = 0;
  bool no_export_;
  bool included_all_members_ = false;
};

// The objects of one --start-lib group, linked as if they formed an archive.
class Lib_group : public Library_base {
 public:
  Lib_group(const Input_file_lib *lib, const Task *task);
  void add_symbols(Symbol_table *symtab, Layout *layout, Input_objects *input_objects);
  Archive_member *get_member(int i) { return &members_[i]; }
  static void print_stats();

 protected:
  const std::string &do_filename() const override;
  Timespec do_get_mtime() override { return Timespec(); }
  void do_for_all_unused_symbols(Symbol_visitor_base *v) const override;

 private:
  void include_member(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                      const Archive_member &m);

  std::vector<Archive_member> members_;
};

}  // namespace mandrel

#endif

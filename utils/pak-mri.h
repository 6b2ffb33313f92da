// The commands of the archiver's MRI librarian scripts, and the name lists
// that the script reader builds for them.
#ifndef UTILS_PAK_MRI_H
#define UTILS_PAK_MRI_H

// A list of names; the reader puts each new name in front, so a list holds
// a command's names from the last written to the first.
struct list {
  char *name;
  list *next;
};

void prompt();
void pak_open(const char *name, bool create);
void pak_addmod(const list *names);
void pak_addlib(const char *name, const list *names);
void pak_clear();
void pak_delete(const list *names);
void pak_replace(const list *names);
void pak_extract(const list *names);
void pak_list();
void pak_directory(const char *ar_name, const list *names, const char *output);
void pak_save();
void pak_end();
// Whether a SAVE failed; the run then ends with a failure status.
bool pak_save_failed();

#endif

// Constant tables of the current-ABI demangler: builtin types, operators and
// the standard abbreviations.
#include "abi_demangle.h"

namespace {

constexpr int text_length(const char *s) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

constexpr demangle_builtin_type_info builtin(const char *name, const char *java_name,
                                             d_builtin_type_print print) {
  return {name, text_length(name), java_name, text_length(java_name), print};
}

// Letters that are no builtin code ('u' introduces a vendor type instead).
constexpr demangle_builtin_type_info no_builtin = {nullptr, 0, nullptr, 0, D_PRINT_DEFAULT};

constexpr demangle_operator_info op(const char *code, const char *name, int args) {
  return {code, name, text_length(name), args};
}

}  // namespace

const demangle_builtin_type_info cplus_demangle_builtin_types[D_BUILTIN_TYPE_COUNT] = {
    /* a */ builtin("signed char", "signed char", D_PRINT_DEFAULT),
    /* b */ builtin("bool", "boolean", D_PRINT_BOOL),
    /* c */ builtin("char", "byte", D_PRINT_DEFAULT),
    /* d */ builtin("double", "double", D_PRINT_FLOAT),
    /* e */ builtin("long double", "long double", D_PRINT_FLOAT),
    /* f */ builtin("float", "float", D_PRINT_FLOAT),
    /* g */ builtin("__float128", "__float128", D_PRINT_FLOAT),
    /* h */ builtin("unsigned char", "unsigned char", D_PRINT_DEFAULT),
    /* i */ builtin("int", "int", D_PRINT_INT),
    /* j */ builtin("unsigned int", "unsigned", D_PRINT_UNSIGNED),
    /* k */ no_builtin,
    /* l */ builtin("long", "long", D_PRINT_LONG),
    /* m */ builtin("unsigned long", "unsigned long", D_PRINT_UNSIGNED_LONG),
    /* n */ builtin("__int128", "__int128", D_PRINT_DEFAULT),
    /* o */ builtin("unsigned __int128", "unsigned __int128", D_PRINT_DEFAULT),
    /* p */ no_builtin,
    /* q */ no_builtin,
    /* r */ no_builtin,
    /* s */ builtin("short", "short", D_PRINT_DEFAULT),
    /* t */ builtin("unsigned short", "unsigned short", D_PRINT_DEFAULT),
    /* u */ no_builtin,
    /* v */ builtin("void", "void", D_PRINT_VOID),
    /* w */ builtin("wchar_t", "char", D_PRINT_DEFAULT),
    /* x */ builtin("long long", "long", D_PRINT_LONG_LONG),
    /* y */ builtin("unsigned long long", "unsigned long long", D_PRINT_UNSIGNED_LONG_LONG),
    /* z */ builtin("...", "...", D_PRINT_DEFAULT),
    /* Df */ builtin("decimal32", "decimal32", D_PRINT_DEFAULT),
    /* Dd */ builtin("decimal64", "decimal64", D_PRINT_DEFAULT),
    /* De */ builtin("decimal128", "decimal128", D_PRINT_DEFAULT),
    /* Dh */ builtin("half", "half", D_PRINT_FLOAT),
    /* Ds */ builtin("char16_t", "char16_t", D_PRINT_DEFAULT),
    /* Di */ builtin("char32_t", "char32_t", D_PRINT_DEFAULT),
    /* Dn */ builtin("decltype(nullptr)", "decltype(nullptr)", D_PRINT_DEFAULT),
};

// Sorted by code in byte order: the parser looks codes up by binary search.
const demangle_operator_info cplus_demangle_operators[D_OPERATOR_COUNT + 1] = {
    op("aN", "&=", 2),
    op("aS", "=", 2),
    op("aa", "&&", 2),
    op("ad", "&", 1),
    op("an", "&", 2),
    op("at", "alignof ", 1),
    op("az", "alignof ", 1),
    op("cc", "const_cast", 2),
    op("cl", "()", 2),
    op("cm", ",", 2),
    op("co", "~", 1),
    op("dV", "/=", 2),
    op("da", "delete[] ", 1),
    op("dc", "dynamic_cast", 2),
    op("de", "*", 1),
    op("dl", "delete ", 1),
    op("ds", ".*", 2),
    op("dt", ".", 2),
    op("dv", "/", 2),
    op("eO", "^=", 2),
    op("eo", "^", 2),
    op("eq", "==", 2),
    op("ge", ">=", 2),
    op("gs", "::", 1),
    op("gt", ">", 2),
    op("ix", "[]", 2),
    op("lS", "<<=", 2),
    op("le", "<=", 2),
    op("li", "operator\"\" ", 1),
    op("ls", "<<", 2),
    op("lt", "<", 2),
    op("mI", "-=", 2),
    op("mL", "*=", 2),
    op("mi", "-", 2),
    op("ml", "*", 2),
    op("mm", "--", 1),
    op("na", "new[]", 3),
    op("ne", "!=", 2),
    op("ng", "-", 1),
    op("nt", "!", 1),
    op("nw", "new", 3),
    op("oR", "|=", 2),
    op("oo", "||", 2),
    op("or", "|", 2),
    op("pL", "+=", 2),
    op("pl", "+", 2),
    op("pm", "->*", 2),
    op("pp", "++", 1),
    op("ps", "+", 1),
    op("pt", "->", 2),
    op("qu", "?", 3),
    op("rM", "%=", 2),
    op("rS", ">>=", 2),
    op("rc", "reinterpret_cast", 2),
    op("rm", "%", 2),
    op("rs", ">>", 2),
    op("sc", "static_cast", 2),
    op("st", "sizeof ", 1),
    op("sz", "sizeof ", 1),
    op("tr", "throw", 0),
    op("tw", "throw ", 1),
    {nullptr, nullptr, 0, 0},
};

namespace {

constexpr d_standard_sub_info sub(char code, const char *simple, const char *full,
                                  const char *last_name) {
  return {code,
          simple,
          text_length(simple),
          full,
          text_length(full),
          last_name,
          last_name != nullptr ? text_length(last_name) : 0};
}

}  // namespace

const d_standard_sub_info standard_subs[] = {
    sub('t', "std", "std", nullptr),
    sub('a', "std::allocator", "std::allocator", "allocator"),
    sub('b', "std::basic_string", "std::basic_string", "basic_string"),
    sub('s', "std::string",
        "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"),
    sub('i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"),
    sub('o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"),
    sub('d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >",
        "basic_iostream"),
};

const int standard_subs_count = sizeof standard_subs / sizeof standard_subs[0];

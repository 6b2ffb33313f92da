// Current-ABI demangler: mangled names and the exact text they print, by
// grammar area and option, plus the tree interface and the limits.
#include <demangle.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  const char *mangled;
  const char *expected;  // null: the name must not demangle
};

std::string demangled(const char *mangled, int options) {
  char *text = cplus_demangle_v3(mangled, options);
  if (text == nullptr) return "<null>";
  std::string s(text);
  std::free(text);
  return s;
}

void check_table(const Case *cases, size_t count, int options) {
  for (size_t i = 0; i < count; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.mangled);
    EXPECT_EQ(demangled(c.mangled, options), c.expected != nullptr ? c.expected : "<null>");
  }
}

template <size_t N>
void check_table(const Case (&cases)[N], int options) {
  check_table(cases, N, options);
}

constexpr int params = DEMANGLE_PARAMS;

TEST(AbiDemangle, NamesScopesAndSubstitutions) {
  static const Case cases[] = {
      {"_Z1fv", "f()"},
      {"_Z1fi", "f(int)"},
      {"_Z1fic", "f(int, char)"},
      {"_ZN1A1fEv", "A::f()"},
      {"_ZN1A1B1fEv", "A::B::f()"},
      {"_ZNK1A1fEv", "A::f() const"},
      {"_ZNVK1A1fEv", "A::f() const volatile"},
      {"_ZNKR1A1fEv", "A::f() const &"},
      {"_ZNO1A1fEv", "A::f() &&"},
      {"_ZN1AC1Ev", "A::A()"},
      {"_ZN1AC2ERKS_", "A::A(A const&)"},
      {"_ZN1AD0Ev", "A::~A()"},
      {"_ZN1AD2Ev", "A::~A()"},
      {"_ZN12_GLOBAL__N_11fEv", "(anonymous namespace)::f()"},
      {"_ZN1A1fES_", "A::f(A)"},
      {"_ZN1A1fEPS_S0_", "A::f(A*, A*)"},
      {"_ZN1N1A1fES0_S_", "N::A::f(N::A, N)"},
      {"_ZSt4cout", "std::cout"},
      {"_ZNSt8ios_base4InitC1Ev", "std::ios_base::Init::Init()"},
      {"_ZNKSt6vectorIiSaIiEE4sizeEv", "std::vector<int, std::allocator<int> >::size() const"},
      {"_ZNSs4sizeEv", "std::string::size()"},
      {"_ZNSsC1Ev",
       "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
      {"_ZNSdD0Ev", "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()"},
      {"_Z1fSaIcE", "f(std::allocator<char>)"},
      {"_Z1fSs", "f(std::string)"},
      {"_Z1fRSo", "f(std::ostream&)"},
      {"_Z1fRSi", "f(std::istream&)"},
      {"_Z1fSbIwE", "f(std::basic_string<wchar_t>)"},
      {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC1EPKcRKS3_",
       "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::"
       "basic_string(char const*, std::allocator<char> const&)"},
      {"_ZN1AIiE1fEv", "A<int>::f()"},
      {"_ZN1AIiEC1Ev", "A<int>::A()"},
      {"_Z1fI1AIiEEvv", "void f<A<int> >()"},
      {"_ZN1A1fIiEEvT_", "void A::f<int>(int)"},
      {"_Z1fIicEvT0_T_", "void f<int, char>(char, int)"},
      {"_Z1fIiEvRKT_", "void f<int>(int const&)"},
      {"_ZN3FooIA4_iE3barE", "Foo<int [4]>::bar"},
      {"_ZNK1AIiEcviEv", "A<int>::operator int() const"},
      {"_ZN1AcvT_IiEEv", "A::operator int<int>()"},
      {"_ZN1AplERKS_", "A::operator+(A const&)"},
      {"_ZN1AixEi", "A::operator[](int)"},
      {"_ZN1AnwEm", "A::operator new(unsigned long)"},
      {"_ZN1AdlEPv", "A::operator delete(void*)"},
      {"_ZN1AltIiEEvi", "void A::operator< <int>(int)"},
      {"_ZN1Av13fooEv", "A::operator foo()"},
      {"_Zli2_wPKc", "operator\"\" _w(char const*)"},
      {"_ZN1AaSEOS_", "A::operator=(A&&)"},
      {"_ZplRK1AS1_", "operator+(A const&, A const&)"},
      {"_Znwm", "operator new(unsigned long)"},
      {"_ZnwmPv", "operator new(unsigned long, void*)"},
      {"_Znam", "operator new[](unsigned long)"},
      {"_ZdlPv", "operator delete(void*)"},
      {"_ZdaPv", "operator delete[](void*)"},
      {"_ZN1A1fEv.cold", "A::f() [clone .cold]"},
      {"_ZTv0_n12_N1BD0Ev", "virtual thunk to B::~B()"},
      {"_ZN1N1fEPNS_1AE", "N::f(N::A*)"},
      {"_Z1fN1N1AE", "f(N::A)"},
      {"_ZNT_1xE", nullptr},  // a template parameter outside any template
  };
  check_table(cases, params);
}

TEST(AbiDemangle, TypesAndDeclarators) {
  static const Case cases[] = {
      {"_Z1fa", "f(signed char)"},
      {"_Z1fb", "f(bool)"},
      {"_Z1fh", "f(unsigned char)"},
      {"_Z1fj", "f(unsigned int)"},
      {"_Z1fl", "f(long)"},
      {"_Z1fm", "f(unsigned long)"},
      {"_Z1fs", "f(short)"},
      {"_Z1ft", "f(unsigned short)"},
      {"_Z1fw", "f(wchar_t)"},
      {"_Z1fx", "f(long long)"},
      {"_Z1fy", "f(unsigned long long)"},
      {"_Z1fn", "f(__int128)"},
      {"_Z1fo", "f(unsigned __int128)"},
      {"_Z1fd", "f(double)"},
      {"_Z1fe", "f(long double)"},
      {"_Z1ff", "f(float)"},
      {"_Z1fg", "f(__float128)"},
      {"_Z1fz", "f(...)"},
      {"_Z1fiz", "f(int, ...)"},
      {"_Z1fDf", "f(decimal32)"},
      {"_Z1fDd", "f(decimal64)"},
      {"_Z1fDe", "f(decimal128)"},
      {"_Z1fDh", "f(half)"},
      {"_Z1fDs", "f(char16_t)"},
      {"_Z1fDi", "f(char32_t)"},
      {"_Z1fDn", "f(decltype(nullptr))"},
      {"_Z1fDa", "f(auto)"},
      {"_Z1fu5float", "f(float)"},
      {"_Z1fPKc", "f(char const*)"},
      {"_Z1fPVi", "f(int volatile*)"},
      {"_Z1fPri", "f(int restrict*)"},
      {"_Z1fRKi", "f(int const&)"},
      {"_Z1fOi", "f(int&&)"},
      {"_Z1fKPi", "f(int* const)"},
      {"_Z1fPPc", "f(char**)"},
      {"_Z1fPFicE", "f(int (*)(char))"},
      {"_Z1fPFvvE", "f(void (*)())"},
      {"_Z1fRFvvE", "f(void (&)())"},
      {"_Z1fPFPFivEvE", "f(int (*(*)())())"},
      {"_Z1fPKFvvE", "f(void (*)() const)"},
      {"_Z1fPFvvRE", "f(void (*)() &)"},
      {"_Z1fPFvvOE", "f(void (*)() &&)"},
      {"_Z1fPFYvvE", "f(void (*)())"},
      {"_Z1fM1Ai", "f(int A::*)"},
      {"_Z1fM1AFivE", "f(int (A::*)())"},
      {"_Z1fM1AKFivE", "f(int (A::*)() const)"},
      // A qualified member-function type is one substitution, not two.
      {"_Z1gIM1AKFvvEEvT_R1US4_", "void g<void (A::*)() const>(void (A::*)() const, U&, U)"},
      {"_Z1gIM1AVKFvvEEvT_R1US4_",
       "void g<void (A::*)() const volatile>(void (A::*)() const volatile, U&, U)"},
      {"_Z1gIM1AKFivREEvT_R1US4_", "void g<int (A::*)() const &>(int (A::*)() const &, U&, U)"},
      {"_Z1fM1AKFivES0_S1_", "f(int (A::*)() const, int () const, int (A::*)() const)"},
      {"_ZNSt14_Function_base13_Base_managerIM1AKFivEE15_M_init_functorIRKS3_EEvRSt9_Any_dataOT_",
       "void std::_Function_base::_Base_manager<int (A::*)() const>::_M_init_functor<int (A::* "
       "const&)() const>(std::_Any_data&, int (A::* const&)() const)"},
      {"_Z1fA10_i", "f(int [10])"},
      {"_Z1fA_i", "f(int [])"},
      {"_Z1fPA10_i", "f(int (*) [10])"},
      {"_Z1fRA10_Ki", "f(int const (&) [10])"},
      {"_Z1fA2_A3_i", "f(int [2][3])"},
      {"_Z1fDv4_f", "f(float __vector(4))"},
      {"_Z1fU8__vectori", "f(int __vector)"},
      {"_Z1fCf", "f(float complex)"},
      {"_Z1fPCf", "f(float complex*)"},
      {"_Z1fGf", "f(float imaginary)"},
      {"_Z1fDFi", "f(_Fract)"},
      {"_Z1fDF4i0s", "f(_Sat _Accum)"},
      {"_Z1fDFs", "f(short _Fract)"},
      {"_Z1fPDxFvvE", "f(void (*)() transaction_safe)"},
      {"_Z1fk", nullptr},
      {"_Z1fp", nullptr},
      {"_Z1fq", nullptr},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, DeclaratorsAroundTheName) {
  static const Case cases[] = {
      {"_Z1fIiEPFivEv", "int (*f<int>())()"},
      {"_Z1fIiERA10_iv", "int (&f<int>()) [10]"},
      {"_ZNK1AIiE1fIcEEPKT_v", "char const* A<int>::f<char>() const"},
      {"_Z1fIiEvM1AFT_vE", "void f<int>(int (A::*)())"},
      {"_Z1fIiEvPM1AKFT_vE", "void f<int>(int (A::**)() const)"},
      {"_Z1hIiEvPFT_S0_E", "void h<int>(int (*)(int))"},
      {"_ZN1BIiE1fIJicEEEvDpRKT_", "void B<int>::f<int, char>(int const&, char const&)"},
      {"_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_",
       "std::basic_ostream<char, std::char_traits<char> >& std::endl<char, "
       "std::char_traits<char> >(std::basic_ostream<char, std::char_traits<char> >&)"},
      {"_ZZ1fIiEvvE1x", "void f<int>()::x"},
      {"_Z1fM1AFvvRE", "f(void (A::*)() &)"},
      {"_Z1fM1AKi", "f(int const A::*)"},
      {"_Z1fPVKi", "f(int const volatile*)"},
      {"_Z1fRKPKc", "f(char const* const&)"},
      {"_Z1fPA3_PFivE", "f(int (* (*) [3])())"},
      {"_Z1fPFvPFvvEE", "f(void (*)(void (*)()))"},
      {"_Z1fI1XEvPFT_vE", "void f<X>(X (*)())"},
      {"_ZNSt6vectorIiSaIiEEC2ESt16initializer_listIiERKS0_",
       "std::vector<int, std::allocator<int> >::vector(std::initializer_list<int>, "
       "std::allocator<int> const&)"},
      // T0_ names a second parameter of the innermost template, which has one.
      {"_ZN1AIiE1fIcEEvT_T0_", nullptr},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, SpecialNames) {
  static const Case cases[] = {
      {"_ZTV1A", "vtable for A"},
      {"_ZTT1A", "VTT for A"},
      {"_ZTI1A", "typeinfo for A"},
      {"_ZTS1A", "typeinfo name for A"},
      {"_ZTF1A", "typeinfo fn for A"},
      {"_ZTJ1A", "java Class for A"},
      {"_ZTIPKc", "typeinfo for char const*"},
      {"_ZThn8_N1A1fEv", "non-virtual thunk to A::f()"},
      {"_ZTv0_n24_N1A1fEv", "virtual thunk to A::f()"},
      {"_ZTch0_h16_N1A1fEv", "covariant return thunk to A::f()"},
      {"_ZTcv0_n8_h4_N1A1fEv", "covariant return thunk to A::f()"},
      {"_ZTC1D0_1B", "construction vtable for B-in-D"},
      {"_ZTC1D8_1B", "construction vtable for B-in-D"},
      {"_ZTC1Dn8_1B", nullptr},
      {"_ZGV1x", "guard variable for x"},
      {"_ZGVZ1fvE1x", "guard variable for f()::x"},
      {"_ZTH1x", "TLS init function for x"},
      {"_ZTW1x", "TLS wrapper function for x"},
      {"_ZGR1x", "reference temporary #0 for x"},
      {"_ZGR1x3", "reference temporary #3 for x"},
      {"_ZGA1fv", "hidden alias for f()"},
      {"_ZGTt1fv", "transaction clone for f()"},
      {"_ZGTn1fv", "non-transaction clone for f()"},
      {"_ZGr5_a$Sb", "java resource a/b"},
      {"_ZGr7_a$_b$$", "java resource a.b$"},
      {"_ZGr5_a$Xb", nullptr},
      {"_ZGr9_abc", nullptr},
      {"_ZGr1_", nullptr},
      {"_GLOBAL__I_main", "global constructors keyed to main"},
      {"_GLOBAL__D__Z1fv", "global destructors keyed to f()"},
      {"_GLOBAL_.I__ZN1A1fEv", "global constructors keyed to A::f()"},
      {"_GLOBAL__I_", nullptr},
      {"_ZTX1A", nullptr},
      {"_ZGX1A", nullptr},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, LocalNamesLambdasTagsAndClones) {
  static const Case cases[] = {
      {"_ZZ1fvE1x", "f()::x"},
      {"_ZZ1fvE1x_0", "f()::x"},
      {"_ZZ1fvEs", "f()::string literal"},
      {"_ZZ1fvEs_1", "f()::string literal"},
      {"_ZZ4mainENKUlvE_clEv", "main::{lambda()#1}::operator()() const"},
      {"_ZZ4mainENKUliE0_clEi", "main::{lambda(int)#2}::operator()(int) const"},
      {"_ZZ1fvENUt_3fooE", "f()::{unnamed type#1}::foo"},
      {"_ZZ1fvEN1S1gEv", "f()::S::g()"},
      {"_ZZ4mainENK1S1fEv", "main::S::f() const"},
      {"_ZZ1fiEd_NKUlvE_clEv", "f(int)::{default arg#1}::{lambda()#1}::operator()() const"},
      // A closure or unnamed type is one substitution with the local name or
      // prefix it ends, so the references after it name what follows.
      {"_Z4callIZ4uservEUlvE_EvT_PN2ns1SES4_",
       "void call<user()::{lambda()#1}>(user()::{lambda()#1}, ns::S*, ns::S*)"},
      {"_Z2h2IZ2unvEUt_EvT_1US2_",
       "void h2<un()::{unnamed type#1}>(un()::{unnamed type#1}, U, U)"},
      // clang's names: a closure made in another closure's call operator,
      // whose local name refers back to the outer closure (printed as the
      // grammar reads it); a closure of a namespace-scope variable; two
      // unnamed members of a class.
      {"_Z3twoIZ5outervEUliE_ZZ5outervENKS0_clEiEUlPN2ns1SEE_EvT_T0_PS5_PS6_S3_S3_",
       "void two<outer()::{lambda(int)#1}, outer()::outer()::{lambda(int)#1}::operator()(int) "
       "const::{lambda(ns::S*)#1}>(outer()::{lambda(int)#1}, outer()::outer()::{lambda(int)#1}::"
       "operator()(int) const::{lambda(ns::S*)#1}, outer()::{lambda(int)#1}*, outer()::outer()::"
       "{lambda(int)#1}::operator()(int) const::{lambda(ns::S*)#1}*, ns::S*, ns::S*)"},
      {"_Z5applyIN7lam_varMUliE_EEiT_PS2_i",
       "int apply<lam_var::{lambda(int)#1}>(lam_var::{lambda(int)#1}, lam_var::{lambda(int)#1}*, "
       "int)"},
      {"_Z1fIN1AUt_ENS0_Ut0_EEvT_T0_PS3_PS4_PS0_S7_",
       "void f<A::{unnamed type#1}, A::{unnamed type#2}>(A::{unnamed type#1}, A::{unnamed "
       "type#2}, A::{unnamed type#1}*, A::{unnamed type#2}*, A*, A*)"},
      {"_ZN1n1WIiE1mIZ2nnvEUlcE_EEvT_1US5_",
       "void n::W<int>::m<nn()::{lambda(char)#1}>(nn()::{lambda(char)#1}, U, U)"},
      {"_ZN1n2wpIcLNS_2alE1EPiRZNS_3wchIcS2_EET0_S4_T_RKNS_1SEEUlS2_E_EET1_SB_S8_mmOT2_",
       "int* n::wp<char, (n::al)1, int*, int* n::wch<char, int*>(int*, char, n::S const&)::"
       "{lambda(int*)#1}&>(int*, n::S const&, unsigned long, unsigned long, int* n::wch<char, "
       "int*>(int*, char, n::S const&)::{lambda(int*)#1}&)"},
      {"_ZZ9cond_waitIZ31__interceptor_pthread_cond_waitEUlvE_EiPN6__tsan11ThreadStateEmPNS1_"
       "17ScopedInterceptorERKT_PvS9_ENUlS9_E0_4_FUNES9_",
       "int cond_wait<__interceptor_pthread_cond_wait::{lambda()#1}>(__tsan::ThreadState*, "
       "unsigned long, __tsan::ScopedInterceptor*, __interceptor_pthread_cond_wait::{lambda()#1} "
       "const&, void*, void*)::{lambda(void*)#2}::_FUN(void*)"},
      {"_Z3fooB5cxx11v", "foo[abi:cxx11]()"},
      {"_ZN1AB3abiC1Ev", "A[abi:abi]::A()"},
      {"_Z3fooB1aB1bv", "foo[abi:a][abi:b]()"},
      {"_Z1fv.constprop.0", "f() [clone .constprop.0]"},
      {"_Z1fv.12.3", "f() [clone .12.3]"},
      {"_Z1fv.isra.0.part.1", "f() [clone .isra.0] [clone .part.1]"},
      {"_Z1fv._omp_fn.2", "f() [clone ._omp_fn.2]"},
      {"_Z1fv.", nullptr},
      {"_ZZ1fvE1x_n1", nullptr},
      {"_ZUl", nullptr},
      {"_ZZ1fvEUx_", nullptr},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, PacksExpressionsAndLiterals) {
  static const Case cases[] = {
      {"_Z1fIJidEEvDpT_", "void f<int, double>(int, double)"},
      {"_Z1fIJEEvDpT_", "void f<>()"},
      {"_Z1fIiJEEvT_DpT0_", "void f<int>(int)"},
      // An empty pack before other arguments leaves no separator behind.
      {"_Z1fIiJELi0EEvv", "void f<int, 0>()"},
      {"_Z1fIJEiEvv", "void f<int>()"},
      {"_Z12vformat_to_nI1AJELi0EEvT_", "void vformat_to_n<A, 0>(A)"},
      {"_Z1fIJEEviDpT_c", "void f<>(int, char)"},
      {"_Z1fIJEJEEvv", "void f<>()"},
      {"_Z1gIJicEEvDpPT_", "void g<int, char>(int*, char*)"},
      {"_ZN1AIJiEE1fEv", "A<int>::f()"},
      {"_Z1fILb1EEvv", "void f<true>()"},
      {"_Z1fILb0EEvv", "void f<false>()"},
      {"_Z1fILi5EEvv", "void f<5>()"},
      {"_Z1fILin5EEvv", "void f<-5>()"},
      {"_Z1fILj5EEvv", "void f<5u>()"},
      {"_Z1fILl5EEvv", "void f<5l>()"},
      {"_Z1fILm5EEvv", "void f<5ul>()"},
      {"_Z1fILx5EEvv", "void f<5ll>()"},
      {"_Z1fILy5EEvv", "void f<5ull>()"},
      {"_Z1fILc65EEvv", "void f<(char)65>()"},
      {"_Z1fILd4010000000000000EEvv", "void f<(double)[4010000000000000]>()"},
      {"_Z1fIL_Z1gvEEvv", "void f<g()>()"},
      {"_Z1fILZ1gvEEvv", "void f<g()>()"},
      {"_Z1fILiEEvv", nullptr},
      {"_Z1fIiEDTplfp_fp_ET_", "decltype ({parm#1}+{parm#1}) f<int>(int)"},
      {"_Z1fIiEDTcl1gfp_EET_", "decltype (g({parm#1})) f<int>(int)"},
      {"_Z1fIiEDTcl1gEET_", "decltype (g()) f<int>(int)"},
      {"_Z1fIiEDTnw_T_EES0_", "decltype (new int) f<int>(int)"},
      {"_Z1fIiEDTnw_T_piEEv", "decltype (new int()) f<int>()"},
      {"_Z1fIiEDTstT_ET_", "decltype (sizeof (int)) f<int>(int)"},
      {"_Z1fIiEDTszfp_ET_", "decltype (sizeof {parm#1}) f<int>(int)"},
      {"_Z1fIiEDTngfp_ET_", "decltype (-{parm#1}) f<int>(int)"},
      {"_Z1fIiEDTppfp_ET_", "decltype ({parm#1}++) f<int>(int)"},
      {"_Z1fIiEDTpp_fp_ET_", "decltype (++{parm#1}) f<int>(int)"},
      {"_Z1fIiEDTixfp_Li0EET_", "decltype ({parm#1}[0]) f<int>(int)"},
      {"_Z1fIiEDTgtfp_Li0EET_", "decltype (({parm#1}>(0))) f<int>(int)"},
      {"_Z1fIiEDTqufp_Li1ELi2EET_", "decltype ({parm#1}?(1) : (2)) f<int>(int)"},
      {"_Z1fIiEDTscT_fp_ET_", "decltype (static_cast<int>({parm#1})) f<int>(int)"},
      {"_Z1fIiEDTcvT_fp_ET_", "decltype ((int){parm#1}) f<int>(int)"},
      {"_Z1fIiEDTcvT__fp_fp_EET_", "decltype ((int)({parm#1}, {parm#1})) f<int>(int)"},
      {"_Z1fIiEDTdtfp_1xET_", "decltype ({parm#1}.x) f<int>(int)"},
      {"_Z1fIiEDTptfp_1xET_", "decltype ({parm#1}->x) f<int>(int)"},
      {"_Z1fIiEDTadsr1A1fET_", "decltype (&A::f) f<int>(int)"},
      {"_Z1fIiEvPDTsr1AIT_E1xE", "void f<int>(decltype (A<int>::x)*)"},
      {"_Z1fIiEDTtlT_Li1EEEv", "decltype (int{1}) f<int>()"},
      {"_Z1fIiEDTilLi1ELi2EEEv", "decltype ({1, 2}) f<int>()"},
      {"_Z1fIiEDTfpTEv", "decltype (this) f<int>()"},
      {"_Z1fIiEDTtrEv", "decltype (throw) f<int>()"},
      {"_Z1fIiEDTtwfp_ET_", "decltype (throw {parm#1}) f<int>(int)"},
      {"_Z1fIJiEEDTclfp_spfp_EEDpT_", "decltype ({parm#1}({parm#1}...)) f<int>(int)"},
      {"_Z1fIiEvPAplT_Li1E_i", "void f<int>(int (*) [(int)+(1)])"},
      {"_Z1fILi1EEvPAT__i", "void f<1>(int (*) [1])"},
      {"_Z1fIiEDTgsnw_T_EEv", "decltype (::new int) f<int>()"},
      {"_Z1fIiEDTv05helloEv", "decltype (operator hello) f<int>()"},
      {"_Z1fIiEDTv23fooLi1ELi2EEv", nullptr},
      {"_Z1fIiEDTxxEv", nullptr},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, ReferenceCollapsing) {
  static const Case cases[] = {
      {"_Z1fIRiEvRT_", "void f<int&>(int&)"},  {"_Z1fIRiEvOT_", "void f<int&>(int&)"},
      {"_Z1fIOiEvRT_", "void f<int&&>(int&)"}, {"_Z1fIOiEvOT_", "void f<int&&>(int&&)"},
      {"_Z1fIiEvOT_", "void f<int>(int&&)"},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, MalformedNamesFail) {
  static const Case cases[] = {
      {"", nullptr},
      {"f", nullptr},
      {"_Z", nullptr},
      {"_Z1", nullptr},
      {"_Z3fo", nullptr},
      {"_Z0fv", nullptr},
      {"_Z1fS_", nullptr},
      {"_Z1fS0_", nullptr},
      {"_Z1fSZ_", nullptr},
      {"_ZN1AD3Ev", nullptr},
      {"_ZN1AC6Ev", nullptr},
      {"_ZC1Ev", nullptr},
      {"_ZN1A", nullptr},
      {"_ZNE", nullptr},
      {"_ZNI1AEE", nullptr},
      {"_Z1fvX", nullptr},
      {"_Z1fIiE", "f<int>"},
      {"_Z1fI", nullptr},
      {"_Z1fIJ", nullptr},
      {"_Z1fPFv", nullptr},
      {"_Z1fA10", nullptr},
      {"_Z1fM1A", nullptr},
      {"_Z1fT_", nullptr},
      {"_Z1fIiEvT0_", nullptr},
      {"_Z1fIiEvTn_", nullptr},
      {"_Z1fDpi", "f((int)...)"},
      {"_Z1fDz", nullptr},
      {"_Z1fUx", nullptr},
      {"_Z1fL", nullptr},
      {"_Z1fILi", nullptr},
      {"_Z1f99999999999999999999i", nullptr},
      {"_Z1fS99999999999999_", nullptr},
      {"_ZTh", nullptr},
      {"_ZTv0", nullptr},
      {"_ZZ1fvE", nullptr},
      {"_ZZ1fv1x", nullptr},
      {"_Zcv", nullptr},
      {"_Z1fIiEDT", nullptr},
  };
  check_table(cases, params);
}

TEST(AbiDemangle, WithoutParams) {
  static const Case cases[] = {
      {"_Z1fv", "f"},
      {"_Z1fvX", "f"},
      {"_ZNK1A1fEv", "A::f"},
      {"_ZNKR1A1fEv", "A::f"},
      {"_ZN1A1fIiEEvT_", "A::f<int>"},
      {"_ZZN1A1fEvENK1B1gEv", "A::f()::B::g"},
      {"_Z1fv.constprop.0", "f"},
      {"_ZTV1A", "vtable for A"},
      {"_ZThn8_N1A1fEv", "non-virtual thunk to A::f()"},
      {"_ZGVZ1fvE1x", "guard variable for f()::x"},
      {"_Z3fo", nullptr},
  };
  check_table(cases, DEMANGLE_NO_OPTS);
}

TEST(AbiDemangle, VerboseSpellsAbbreviations) {
  static const Case cases[] = {
      {"_Z1fSs", "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)"},
      {"_Z1fRSo", "f(std::basic_ostream<char, std::char_traits<char> >&)"},
      {"_Z1fRSi", "f(std::basic_istream<char, std::char_traits<char> >&)"},
      {"_Z1fRSd", "f(std::basic_iostream<char, std::char_traits<char> >&)"},
      {"_Z1fSaIcE", "f(std::allocator<char>)"},
      {"_ZNSs4sizeEv",
       "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
  };
  check_table(cases, params | DEMANGLE_VERBOSE);
}

TEST(AbiDemangle, BareTypes) {
  static const Case cases[] = {
      {"i", "int"},
      {"PKc", "char const*"},
      {"PFivE", "int (*)()"},
      {"N1A1BE", "A::B"},
      {"St6vectorIiSaIiEE", "std::vector<int, std::allocator<int> >"},
      {"M1AFvvE", "void (A::*)()"},
      {"_Z1fv", "f()"},
      {"ix", nullptr},
      {"k", nullptr},
      {"", nullptr},
  };
  check_table(cases, params | DEMANGLE_TYPES);
  EXPECT_EQ(demangled("i", params), "<null>");
  // Without parameters left-over text is ignored.
  EXPECT_EQ(demangled("ix", DEMANGLE_TYPES), "int");
}

TEST(AbiDemangle, ReturnTypePlacement) {
  static const Case postfix[] = {
      {"_Z1fIiEiv", "f<int>()int"},
      {"_Z1fIiEPFivEv", "f<int>()int (*)()"},
      {"_Z1fPFivE", "f(int (*)())"},
  };
  check_table(postfix, params | DEMANGLE_RET_POSTFIX);
  static const Case drop[] = {
      {"_Z1fIiEiv", "f<int>()"},
      {"_Z1fIiEPFivEv", "f<int>()"},
      // Only the outermost function loses its return type.
      {"_Z1fIiEvPFivE", "f<int>(int (*)())"},
  };
  check_table(drop, params | DEMANGLE_RET_DROP);
}

TEST(AbiDemangle, JavaForm) {
  static const Case cases[] = {
      {"_ZN4java4lang6String6concatEPS1_", "java.lang.String.concat(java.lang.String)"},
      {"_ZN3Foo3barEiPc", "Foo.bar(int, byte)"},
      {"_ZN3Foo3barEbwjx", "Foo.bar(boolean, char, unsigned, long)"},
      {"_Z1fP6JArrayIiE", "f(int[])"},
      {"_Z1fP6JArrayIP6JArrayIiEE", "f(int[][])"},
      {"_ZN3Foo7__U41_bE", "Foo.Ab"},
      {"_ZN3Foo8__U100_bE", "Foo.__U100_b"},
      {"_ZN3Foo5__U_bE", "Foo.__U_b"},
      {"_ZN3Foo3bar$Ev", "Foo.bar()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mangled);
    char *text = java_demangle_v3(c.mangled);
    EXPECT_EQ(text != nullptr ? std::string(text) : "<null>", c.expected);
    std::free(text);
  }
  // The '$' after an identifier is only skipped for Java.
  EXPECT_EQ(demangled("_ZN3Foo3bar$Ev", params), "<null>");
}

// ---------------------------------------------------------------------------
// Callback delivery.

struct Chunks {
  std::vector<std::string> pieces;
  bool terminated = true;
};

void collect(const char *text, size_t len, void *opaque) {
  auto *chunks = static_cast<Chunks *>(opaque);
  if (text[len] != '\0') chunks->terminated = false;
  chunks->pieces.emplace_back(text, len);
}

std::string name_of_length(size_t len) {
  return "_Z" + std::to_string(len) + std::string(len, 'x');
}

TEST(AbiDemangle, CallbackChunks) {
  struct Chunk_case {
    size_t name_len;
    std::vector<size_t> chunk_lengths;
  };
  static const Chunk_case cases[] = {
      {1, {1}}, {254, {254}}, {255, {255}}, {256, {255, 1}}, {600, {255, 255, 90}},
  };
  for (const Chunk_case &c : cases) {
    SCOPED_TRACE(c.name_len);
    Chunks chunks;
    const std::string name = name_of_length(c.name_len);
    ASSERT_EQ(cplus_demangle_v3_callback(name.c_str(), DEMANGLE_NO_OPTS, collect, &chunks), 1);
    std::vector<size_t> lengths;
    std::string whole;
    for (const std::string &piece : chunks.pieces) {
      lengths.push_back(piece.size());
      whole += piece;
    }
    EXPECT_EQ(lengths, c.chunk_lengths);
    EXPECT_EQ(whole, std::string(c.name_len, 'x'));
    EXPECT_TRUE(chunks.terminated);
  }
}

TEST(AbiDemangle, CallbackFailureAndJava) {
  Chunks chunks;
  EXPECT_EQ(cplus_demangle_v3_callback("_Z1fS_", params, collect, &chunks), 0);
  EXPECT_EQ(cplus_demangle_v3_callback("main", params, collect, &chunks), 0);
  EXPECT_TRUE(chunks.pieces.empty());
  EXPECT_EQ(java_demangle_v3_callback("_ZN1A1BE", collect, &chunks), 1);
  ASSERT_EQ(chunks.pieces.size(), 1u);
  EXPECT_EQ(chunks.pieces[0], "A.B");
}

TEST(AbiDemangle, SeparatorBeforeEmptyPackIsTakenBack) {
  // The ", " is taken back at the very edge of a chunk as well.
  for (size_t len : {250, 251, 252, 253, 254, 255}) {
    SCOPED_TRACE(len);
    const std::string name = "_Z" + std::to_string(len) + std::string(len, 'x') + "IiJEEvv";
    EXPECT_EQ(demangled(name.c_str(), params), "void " + std::string(len, 'x') + "<int>()");
  }
  EXPECT_EQ(demangled("_Z1fI1AIiEJEEvv", params), "void f<A<int> >()");
}

// ---------------------------------------------------------------------------
// Tree interface.

struct Tree {
  demangle_component *root = nullptr;
  void *mem = nullptr;
  Tree(const char *mangled, int options) {
    root = cplus_demangle_v3_components(mangled, options, &mem);
  }
  ~Tree() { std::free(mem); }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
};

std::string name_text(const demangle_component *dc) {
  return std::string(dc->u.s_name.s, static_cast<size_t>(dc->u.s_name.len));
}

TEST(AbiDemangleTree, ComponentsOfAFunction) {
  Tree with_params("_Z1fv", params);
  ASSERT_NE(with_params.root, nullptr);
  ASSERT_NE(with_params.mem, nullptr);
  const demangle_component *root = with_params.root;
  ASSERT_EQ(root->type, DEMANGLE_COMPONENT_TYPED_NAME);
  ASSERT_EQ(root->u.s_binary.left->type, DEMANGLE_COMPONENT_NAME);
  EXPECT_EQ(name_text(root->u.s_binary.left), "f");
  const demangle_component *fn = root->u.s_binary.right;
  ASSERT_EQ(fn->type, DEMANGLE_COMPONENT_FUNCTION_TYPE);
  EXPECT_EQ(fn->u.s_binary.left, nullptr);
  ASSERT_EQ(fn->u.s_binary.right->type, DEMANGLE_COMPONENT_ARGLIST);
  EXPECT_EQ(fn->u.s_binary.right->u.s_binary.left, nullptr);
  EXPECT_EQ(fn->u.s_binary.right->u.s_binary.right, nullptr);

  Tree name_only("_Z1fv", DEMANGLE_NO_OPTS);
  ASSERT_NE(name_only.root, nullptr);
  EXPECT_EQ(name_only.root->type, DEMANGLE_COMPONENT_NAME);

  Tree clone("_Z1fv.constprop.0", params);
  ASSERT_NE(clone.root, nullptr);
  ASSERT_EQ(clone.root->type, DEMANGLE_COMPONENT_CLONE);
  EXPECT_EQ(name_text(clone.root->u.s_binary.right), ".constprop.0");

  Tree nested("_ZN1A1B1fEv", params);
  ASSERT_NE(nested.root, nullptr);
  const demangle_component *qual = nested.root->u.s_binary.left;
  ASSERT_EQ(qual->type, DEMANGLE_COMPONENT_QUAL_NAME);
  EXPECT_EQ(name_text(qual->u.s_binary.right), "f");
  ASSERT_EQ(qual->u.s_binary.left->type, DEMANGLE_COMPONENT_QUAL_NAME);
}

TEST(AbiDemangleTree, ComponentsRefusals) {
  void *mem = reinterpret_cast<void *>(1);
  EXPECT_EQ(cplus_demangle_v3_components("i", params, &mem), nullptr);
  EXPECT_EQ(mem, nullptr);
  EXPECT_EQ(cplus_demangle_v3_components("_Z1fvX", params, &mem), nullptr);
  EXPECT_EQ(mem, nullptr);
  EXPECT_EQ(cplus_demangle_v3_components("_GLOBAL__I_main", params, &mem), nullptr);
  Tree type("PKc", params | DEMANGLE_TYPES);
  ASSERT_NE(type.root, nullptr);
  EXPECT_EQ(type.root->type, DEMANGLE_COMPONENT_POINTER);
}

TEST(AbiDemangleTree, PrintSubtreesAndSizes) {
  Tree tree("_ZN1A1fIiEEvT_", params);
  ASSERT_NE(tree.root, nullptr);
  size_t size = 0;
  char *whole = cplus_demangle_print(params, tree.root, 100, &size);
  ASSERT_NE(whole, nullptr);
  EXPECT_STREQ(whole, "void A::f<int>(int)");
  EXPECT_EQ(size, 128u);
  std::free(whole);

  char *name = cplus_demangle_print(params, tree.root->u.s_binary.left, 0, &size);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "A::f<int>");
  std::free(name);

  // A template parameter printed away from its template has nothing to
  // resolve to.
  const demangle_component *fn = tree.root->u.s_binary.right;
  size = 7;
  EXPECT_EQ(cplus_demangle_print(params, fn->u.s_binary.right, 10, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(cplus_demangle_print(params, nullptr, 10, &size), nullptr);
}

TEST(AbiDemangleTree, FillConstructors) {
  demangle_component name{};
  demangle_component node{};
  EXPECT_EQ(cplus_demangle_fill_name(&name, "foo", 3), 1);
  EXPECT_EQ(name.type, DEMANGLE_COMPONENT_NAME);
  EXPECT_EQ(cplus_demangle_fill_name(&node, "foo", 0), 0);
  EXPECT_EQ(cplus_demangle_fill_name(&node, "foo", -1), 0);
  EXPECT_EQ(cplus_demangle_fill_name(&node, nullptr, 3), 0);
  EXPECT_EQ(cplus_demangle_fill_name(nullptr, "foo", 3), 0);

  EXPECT_EQ(cplus_demangle_fill_extended_operator(&node, 2, &name), 1);
  EXPECT_EQ(cplus_demangle_fill_extended_operator(&node, -1, &name), 0);
  EXPECT_EQ(cplus_demangle_fill_extended_operator(&node, 1, nullptr), 0);

  EXPECT_EQ(cplus_demangle_fill_ctor(&node, kelm_v3_unified_ctor, &name), 1);
  EXPECT_EQ(cplus_demangle_fill_ctor(&node, static_cast<kelm_v3_ctor_kinds>(6), &name), 0);
  EXPECT_EQ(cplus_demangle_fill_ctor(&node, static_cast<kelm_v3_ctor_kinds>(0), &name), 0);
  EXPECT_EQ(cplus_demangle_fill_dtor(&node, kelm_v3_deleting_dtor, &name), 1);
  EXPECT_EQ(cplus_demangle_fill_dtor(&node, kelm_v3_object_dtor_group, nullptr), 0);

  struct Kind_case {
    demangle_component_type type;
    bool with_right;
    int expected;
  };
  static const Kind_case kinds[] = {
      {DEMANGLE_COMPONENT_QUAL_NAME, true, 1},
      {DEMANGLE_COMPONENT_QUAL_NAME, false, 1},
      {DEMANGLE_COMPONENT_ARRAY_TYPE, true, 1},
      {DEMANGLE_COMPONENT_POINTER, false, 1},
      {DEMANGLE_COMPONENT_POINTER, true, 0},
      {DEMANGLE_COMPONENT_CAST, false, 1},
      {DEMANGLE_COMPONENT_NAME, false, 0},
      {DEMANGLE_COMPONENT_TAGGED_NAME, true, 0},
      {DEMANGLE_COMPONENT_RVALUE_REFERENCE, false, 0},
  };
  for (const Kind_case &k : kinds) {
    SCOPED_TRACE(static_cast<int>(k.type));
    EXPECT_EQ(cplus_demangle_fill_component(&node, k.type, &name, k.with_right ? &name : nullptr),
              k.expected);
  }
  EXPECT_EQ(cplus_demangle_fill_component(nullptr, DEMANGLE_COMPONENT_POINTER, &name, nullptr), 0);

  EXPECT_EQ(cplus_demangle_fill_builtin_type(&node, "int"), 1);
  EXPECT_EQ(node.u.s_builtin.type, &cplus_demangle_builtin_types['i' - 'a']);
  EXPECT_EQ(cplus_demangle_fill_builtin_type(&node, "decltype(nullptr)"), 1);
  EXPECT_EQ(cplus_demangle_fill_builtin_type(&node, "unsigned"), 0);
  EXPECT_EQ(cplus_demangle_fill_builtin_type(&node, ""), 0);
  EXPECT_EQ(cplus_demangle_fill_builtin_type(&node, "in"), 0);

  struct Op_case {
    const char *name;
    int args;
    const char *code;  // null: refused
  };
  static const Op_case ops[] = {
      {"&", 1, "ad"},    {"&", 2, "an"},         {"sizeof ", 1, "st"}, {"new", 3, "nw"},
      {"&", 3, nullptr}, {"sizeof", 1, nullptr}, {"", 0, nullptr},
  };
  for (const Op_case &o : ops) {
    SCOPED_TRACE(o.name);
    demangle_component op{};
    const int filled = cplus_demangle_fill_operator(&op, o.name, o.args);
    EXPECT_EQ(filled, o.code != nullptr ? 1 : 0);
    if (filled != 0 && o.code != nullptr) EXPECT_STREQ(op.u.s_operator.op->code, o.code);
  }
}

TEST(AbiDemangleTree, BuildAndPrint) {
  // int (*)(char), made by hand.
  demangle_component int_type{}, char_type{}, params_list{}, fn{}, ptr{};
  ASSERT_EQ(cplus_demangle_fill_builtin_type(&int_type, "int"), 1);
  ASSERT_EQ(cplus_demangle_fill_builtin_type(&char_type, "char"), 1);
  ASSERT_EQ(
      cplus_demangle_fill_component(&params_list, DEMANGLE_COMPONENT_ARGLIST, &char_type, nullptr),
      1);
  ASSERT_EQ(
      cplus_demangle_fill_component(&fn, DEMANGLE_COMPONENT_FUNCTION_TYPE, &int_type, &params_list),
      1);
  ASSERT_EQ(cplus_demangle_fill_component(&ptr, DEMANGLE_COMPONENT_POINTER, &fn, nullptr), 1);
  size_t size;
  char *text = cplus_demangle_print(params, &ptr, 0, &size);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "int (*)(char)");
  std::free(text);
}

TEST(AbiDemangleTree, ConstructorAndDestructorTests) {
  struct Kind_case {
    const char *mangled;
    int ctor;
    int dtor;
  };
  static const Kind_case cases[] = {
      {"_ZN1AC1Ev", 1, 0},      {"_ZN1AC2Ei", 2, 0}, {"_ZN1AC3Ev", 3, 0}, {"_ZN1AIiEC1Ev", 1, 0},
      {"_ZN1AD0Ev", 0, 1},      {"_ZN1AD1Ev", 0, 2}, {"_ZN1AD2Ev", 0, 3}, {"_ZNSsC1Ev", 1, 0},
      {"_ZZ1fvEN1AC1Ev", 1, 0}, {"_ZN1A1fEv", 0, 0}, {"_ZTV1A", 0, 0},    {"_ZN1AD3Ev", 0, 0},
      {"main", 0, 0},
  };
  for (const Kind_case &c : cases) {
    SCOPED_TRACE(c.mangled);
    kelm_v3_ctor_kinds ctor;
    kelm_v3_dtor_kinds dtor;
    EXPECT_EQ(is_ctor_or_dtor(c.mangled, &ctor, &dtor), c.ctor != 0 || c.dtor != 0 ? 1 : 0);
    EXPECT_EQ(static_cast<int>(ctor), c.ctor);
    EXPECT_EQ(static_cast<int>(dtor), c.dtor);
    EXPECT_EQ(static_cast<int>(is_kelm_v3_mangled_ctor(c.mangled)), c.ctor);
    EXPECT_EQ(static_cast<int>(is_kelm_v3_mangled_dtor(c.mangled)), c.dtor);
  }
}

// ---------------------------------------------------------------------------
// Limits: crafted names fail instead of exhausting the stack or memory.

TEST(AbiDemangleLimits, HugeAndDeepNamesFailCleanly) {
  struct Limit_case {
    const char *what;
    std::string mangled;
  };
  std::string deep_templates = "_Z1f";
  for (int i = 0; i < 5000; ++i) deep_templates += "N1AI";
  deep_templates += "i";
  for (int i = 0; i < 5000; ++i) deep_templates += "EE";
  std::string deep_expression = "_Z1fIiEDT";
  for (int i = 0; i < 20000; ++i) deep_expression += "ng";
  deep_expression += "fp_Ev";
  std::string deep_locals = "_Z";
  for (int i = 0; i < 20000; ++i) deep_locals += "Z";
  const Limit_case cases[] = {
      {"pointers", "_Z1f" + std::string(200000, 'P') + "i"},
      {"arrays",
       [] {
         std::string s = "_Z1f";
         for (int i = 0; i < 50000; ++i) s += "A1_";
         return s + "i";
       }()},
      {"templates", deep_templates},
      {"expression", deep_expression},
      {"local names", deep_locals},
      {"too long", "_Z" + std::to_string((1 << 20) + 8) + std::string((1 << 20) + 8, 'x')},
  };
  for (const Limit_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(demangled(c.mangled.c_str(), params), "<null>");
    void *mem = nullptr;
    EXPECT_EQ(cplus_demangle_v3_components(c.mangled.c_str(), params, &mem), nullptr);
    EXPECT_EQ(mem, nullptr);
  }
  // Moderate nesting still works.
  std::string moderate = "_Z1f" + std::string(200, 'P') + "i";
  EXPECT_EQ(demangled(moderate.c_str(), params), "f(int" + std::string(200, '*') + ")");
}

TEST(AbiDemangleLimits, SubstitutionChainsThatExplodeFail) {
  // Each step is a pointer to a function taking the previous type twice:
  // the text doubles per step, so 60 steps cannot be printed.
  auto sub = [](int index) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (index == 0) return std::string("S_");
    std::string s;
    for (int n = index - 1;; n /= 36) {
      s.insert(s.begin(), digits[n % 36]);
      if (n < 36) break;
    }
    return "S" + s + "_";
  };
  auto chain = [&](int steps) {
    std::string s = "_Z1fPFiiE";
    int subs = 2;
    for (int i = 0; i < steps; ++i) {
      s += "PF" + sub(subs - 1) + sub(subs - 1) + "E";
      subs += 2;
    }
    return s;
  };
  EXPECT_EQ(demangled(chain(1).c_str(), params), "f(int (*)(int), int (*(*)(int (*)(int)))(int))");
  EXPECT_EQ(demangled(chain(60).c_str(), params), "<null>");
}

}  // namespace

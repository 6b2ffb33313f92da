VERSION { V1 { global: foo; EXTERN "C++" { "ns::f()"; }; local: *; }; }

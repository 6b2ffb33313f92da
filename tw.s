.data
.globl tpw
tpw: .tprelword libv

SECTIONS { . = 0x400000; .text : { *(.text .text.*) } .data : ALIGN(16) { KEEP(*(.data)) } > ram AT> rom :text =0x90 }
MEMORY { ram (rwx) : ORIGIN = 0, LENGTH = 64K }
PHDRS { text PT_LOAD FILEHDR PHDRS FLAGS(5); }

PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }
SECTIONS { . = 0x10000 + SIZEOF_HEADERS; .text : { *(.text) } :text .far 0x8000000 : { *(.text.far) } :text .data : { *(.data) } :data :data }

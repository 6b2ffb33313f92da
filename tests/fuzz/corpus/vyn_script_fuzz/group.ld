GROUP ( /lib/libc.so.6 libc_nonshared.a AS_NEEDED ( /lib/ld.so ) )

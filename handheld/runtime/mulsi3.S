| 32-bit multiplication from three 16 x 16 products (the 68000 has no 32-bit
| multiply): a * b = al * bl + ((ah * bl + al * bh) << 16), modulo 2^32.
    .section .text.__mulsi3,"ax",@progbits
    .globl __mulsi3
    .type __mulsi3,@function
__mulsi3:
    move.w 4(%sp),%d0       | ah
    mulu.w 10(%sp),%d0      | ah * bl
    move.w 8(%sp),%d1       | bh
    mulu.w 6(%sp),%d1       | bh * al
    add.w %d1,%d0
    swap %d0
    clr.w %d0
    move.w 6(%sp),%d1       | al
    mulu.w 10(%sp),%d1      | al * bl
    add.l %d1,%d0
    rts
    .size __mulsi3,.-__mulsi3

    .section .note.GNU-stack,"",@progbits

| Runs test cases for the 68000 differential test under a user-mode emulator.
| Input on stdin, one record per case:
|   u32 code length (0 ends), u32 D0-D7, u32 A0-A7, u16 CCR, u16 pad,
|   512 bytes scratch memory, code bytes.
| Output on stdout per case: u32 D0-D7, u32 A0-A7, u16 SR, scratch memory.
| The case runs at CODE and ends by jumping back to `finish`.
        .equ    SCRATCH, 0x2000
        .equ    SCRATCH_SIZE, 512
        .equ    CODE, 0x4000
        .equ    HEADER, 72
        .equ    NR_EXIT, 1
        .equ    NR_READ, 3
        .equ    NR_WRITE, 4

        .section .all,"awx"
        .org    0
scratch:
        .space  SCRATCH_SIZE
        .org    CODE - SCRATCH
code:
        .space  0x1000
        .globl  _start
_start:
next:
        lea     header, %a0
        move.l  #HEADER, %d5
        bsr     readall
        tst.l   %d0
        bne     quit
        move.l  header, %d5
        beq     quit
        lea     scratch, %a0
        move.l  #SCRATCH_SIZE, %d5
        bsr     readall
        tst.l   %d0
        bne     quit
        lea     codebuf, %a0
        move.l  header, %d5
        bsr     readall
        tst.l   %d0
        bne     quit
        | copy through the program so the emulator sees the new code
        lea     codebuf, %a0
        lea     code, %a1
        move.l  header, %d5
1:      move.b  (%a0)+, (%a1)+
        subq.l  #1, %d5
        bne     1b
        move.w  #0x4EF9, (%a1)+
        move.l  #finish, (%a1)
        move.l  %sp, savedsp
        move.w  header+68, %ccr
        movem.l header+4, %d0-%d7/%a0-%a6
        move.l  header+64, %sp
        jmp     code
finish:
        move.w  %sr, out+64
        movem.l %d0-%d7/%a0-%a7, out
        move.l  savedsp, %sp
        lea     out, %a0
        moveq   #66, %d5
        bsr     writeall
        lea     scratch, %a0
        move.l  #SCRATCH_SIZE, %d5
        bsr     writeall
        bra     next
quit:
        moveq   #NR_EXIT, %d0
        moveq   #0, %d1
        trap    #0

| readall: %a0 buffer, %d5 count; %d0 = 0 when all read, else -1
readall:
        tst.l   %d5
        beq     2f
        moveq   #NR_READ, %d0
        moveq   #0, %d1
        move.l  %a0, %d2
        move.l  %d5, %d3
        trap    #0
        tst.l   %d0
        ble     3f
        add.l   %d0, %a0
        sub.l   %d0, %d5
        bra     readall
2:      moveq   #0, %d0
        rts
3:      moveq   #-1, %d0
        rts

| writeall: %a0 buffer, %d5 count
writeall:
        tst.l   %d5
        beq     2f
        moveq   #NR_WRITE, %d0
        moveq   #1, %d1
        move.l  %a0, %d2
        move.l  %d5, %d3
        trap    #0
        tst.l   %d0
        ble     2f
        add.l   %d0, %a0
        sub.l   %d0, %d5
        bra     writeall
2:      rts

        .even
savedsp: .long  0
header: .space  HEADER
out:    .space  66
        .even
codebuf: .space 0x1000

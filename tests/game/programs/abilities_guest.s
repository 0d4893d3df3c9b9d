; The special abilities' guest run: one pass of the pad step at $C0:0AF9
; with ten game routines to call (the test sets up the work RAM: four seats
; to daze after a time stop, five knock counters, a wall user at frame 144).
; Each stub records A, X and its own id at the next index of $0320, then
; scrambles A, X and Y; the knock and time-stop stubs return with RTS to
; $C4:36D1, which ends with RTL as the game's does. The time-stop stub also
; records the direct-page $8D and $1CC7 it sees. After the pad step the
; registers are stored at $0300..$0308.
.include "tests/game/support/programs/plugin_rom.inc"

.macro record id
        ldy $0320
        sta $0380,y
        txa
        sta $0330,y
        lda #id
        sta $03C0,y
        iny
        iny
        sty $0320
.endmacro
.macro scramble
        lda #$FFFF
        ldx #$EEEE
        ldy #$DDDD
.endmacro

rom_start
        place $C00AF9
        rtl                         ; the pad step's hooked instruction
        place $C08000
reset:
        sei
        clc
        xce
        rep #$30
        ldx #$1FFF
        txs
        lda #$0100
        tcd
        pea $7E7E
        plb
        plb
        lda #$A5C3
        ldx #$1234
        ldy #$5678
        jsl $C00AF9
        sta $0300
        stx $0302
        sty $0304
        tdc
        sta $0306
        sep #$20
        phb
        pla
        sta $0308
        rep #$20
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi

        place $C436D1
        rtl                         ; where the mode-1 calls return
        place $C437CD
        record 2                    ; knock
        scramble
        rts
        place $C4398C
        record 3                    ; time stop
        lda $8D
        sta $03F0
        lda $1CC7
        sta $03F2
        scramble
        rts
        place $C44503
        record 1                    ; daze
        scramble
        rtl
        place $C80000

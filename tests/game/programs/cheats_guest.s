; Stub game routines at the addresses the cheats hook. Reset puts the game in
; play (mode 13, not the battle game), then calls:
;  $C5:3B1C with 9 lives: decrements them; at $C5:3B2D stores what it sees in $0200;
;  $C5:0659 with 12 lives: decrements; at $C5:065C stores what it sees in $0201;
;  $C5:0400 with the timer at 5: at once stores the timer it sees in $0202/3.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C08000
reset:
        guest_native_start
        stz $4200
        lda #13
        sta $1031
        stz $1D1A
        lda #9
        sta $1D23
        jsl $C53B1C
        lda #12
        sta $1D23
        jsl $C50659
        rep #$20
        lda #$0005
        sta $0E1D
        sep #$20
        jsl $C50400
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi  ; bank $C0 ends here

        place $C50400
        rep #$20                ; the timer step
        lda $0E1D
        sta $0202
        sep #$20
        rtl
        place $C50659
        dec $1D23               ; a life lost
        lda $1D23               ; $C5:065C
        sta $0201
        rtl
        place $C53B1C
        sep #$20
        lda $1D23
        dec a
        sta $1D23
        .res $C53B2D - *, $EA   ; nop to the second address
        lda $1D23
        sta $0200
        rtl


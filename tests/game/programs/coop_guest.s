; Co-op's guest run: the scan patterns and hook sites co-op installs on, and
; the time-stop freeze at $C5:42E9 (STX $8D; LDA #$43; then it marks $0210
; with $43). Reset sets the co-op object layout ($1CBF = 5, $011E = 19),
; freezes slot 20 (a mount: spared, so $0220 stays 0 and $8D keeps $77) and
; slot 10 ($0221 = $43, $8D = 10).
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C00303
        .byte $A9, $FF              ; the palette allocator's "full" answer
        place $C08000
reset:
        guest_native_start
        stz $4200
        lda #5
        sta $1CBF
        lda #19
        sta $011E
        lda #$77
        sta $8D
        stz $0210
        ldx #20
        jsl $C542E0
        lda $0210
        sta $0220
        lda $8D
        sta $0222
        stz $0210
        ldx #10
        jsl $C542E0
        lda $0210
        sta $0221
        lda $8D
        sta $0223
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi

        place $C32000
        .byte $99, $F4, $1F         ; a per-player table store
        place $C437B0
        .byte $48
        place $C437CC
        .byte $60
        place $C52700
        .byte $AD, $FC, $17         ; a boss-object load
        place $C542E0
        .res 9, $EA
        stx $8D                     ; $C5:42E9
        lda #$43
        sta $0210
        .res $C542F4 - *, $EA
        rtl                         ; $C5:42F4

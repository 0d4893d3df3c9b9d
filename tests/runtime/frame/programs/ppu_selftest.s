; Picture-processor self-test: VRAM, CGRAM and OAM written and read back
; through their ports, and the mode 7 multiplier. Shows PASS or the number of
; the first failing check (see selftest.inc).
.include "selftest.inc"

.segment "CODE"
run_tests:
        sep #$20
        rep #$10
        ; 1-2: VRAM word $1000 written, then read back (the first read after
        ; setting the address returns the word there).
        lda #$80
        sta $2115
        ldx #$1000
        stx $2116
        lda #$CD
        sta $2118
        lda #$AB
        sta $2119
        ldx #$1000
        stx $2116
        lda $2139
        cmp #$CD
        expect beq, 1
        lda $213A
        cmp #$AB
        expect beq, 2
        ; 3-4: CGRAM colour 5.
        lda #5
        sta $2121
        lda #$34
        sta $2122
        lda #$12
        sta $2122
        lda #5
        sta $2121
        lda $213B
        cmp #$34
        expect beq, 3
        lda $213B
        and #$7F
        cmp #$12
        expect beq, 4
        ; 5-6: OAM bytes 0 and 1.
        stz $2102
        stz $2103
        lda #$5A
        sta $2104
        lda #$A5
        sta $2104
        stz $2102
        stz $2103
        lda $2138
        cmp #$5A
        expect beq, 5
        lda $2138
        cmp #$A5
        expect beq, 6
        ; 7-8: mode 7 multiply, $0100 x 5 = $000500, and -1 x 3 = -3.
        lda #$00
        sta $211B
        lda #$01
        sta $211B
        lda #5
        sta $211C
        lda $2134
        cmp #$00
        expect beq, 7
        lda $2135
        cmp #$05
        expect beq, 7
        lda $2136
        cmp #$00
        expect beq, 7
        lda #$FF
        sta $211B
        sta $211B
        lda #3
        sta $211C
        lda $2134
        cmp #$FD
        expect beq, 8
        lda $2136
        cmp #$FF
        expect beq, 8
        sep #$30
        lda #0
        rts

.segment "HEADER"
        .byte "PPU SELFTEST         "
        .byte $20, $00, $05, $00, $01, $00, $00
        .word $0000, $FFFF

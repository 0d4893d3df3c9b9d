; S-DD1 self-test: a type-8 cartridge whose main CPU moves compressed ROM
; data through general DMA into work RAM (through the $2180 port) and checks
; the decompressed bytes, then the same transfer with decompression off.
; The stream's output is worked out by hand in tests/sound/sdd1_test.cpp:
; header $C8 and zero bits give $55, $00, $55. Shows PASS or the first
; failing check.
.include "selftest.inc"

OUT = $0100             ; work RAM the transfers write

.macro expect_byte addr, value, n
        lda addr
        cmp #value
        expect beq, n
.endmacro

.segment "CODE"
run_tests:
        sep #$20
        rep #$10
        ; 1: the bank registers read back with their unused bits clear.
        lda #$FF
        sta $4806
        expect_byte $4806, $8F, 1
        lda #$02
        sta $4806
        ; 2-5: channel 2 decompresses three bytes from bank $C0.
        lda #$04
        sta $4800
        sta $4801
        jsr transfer
        expect_byte OUT + 0, $55, 2
        expect_byte OUT + 1, $00, 3
        expect_byte OUT + 2, $55, 4
        expect_byte $4801, $00, 5       ; its bit clears after the last byte
        ; 6-8: without decompression the same transfer copies the stream.
        jsr transfer
        expect_byte OUT + 0, $C8, 6
        expect_byte OUT + 1, $00, 7
        expect_byte OUT + 2, $00, 8
        sep #$30
        lda #0
        rts

; DMA channel 2: $C0:stream, 3 bytes, to the work-RAM port at OUT.
transfer:
        .a8
        .i16
        ldx #OUT
        stx $2181
        stz $2183
        stz $4320               ; A to B, one register
        lda #$80
        sta $4321
        ldx #.loword(stream) & $7FFF  ; the image offset: bank $C0 maps the first 1 MiB block
        stx $4322
        lda #$C0
        sta $4324
        ldx #3
        stx $4325
        lda #$04
        sta $420B
        rts

.segment "RODATA"
stream: .byte $C8, $00, $00, $00, $00, $00

.segment "HEADER"
        .byte "SDD1 SELFTEST        "   ; 21 characters
        .byte $22, $43, $05, $00, $01, $33, $00
        .word $0000, $FFFF

; DSP-1 board self-test: commands sent through the chip's data and status
; ports at $6000/$7000, answered by the firmware-free engine when no
; firmware is present. Shows PASS or the number of the first failing check.
.include "../../../runtime/frame/programs/selftest.inc"

TMP = $0010

; Writes a byte to the data port.
.macro put value
        lda #value
        sta $6000
.endmacro

; Waits for the request flag, then reads a result word into TMP.
.macro get_word
        .local wait
wait:   lda $7000
        bpl wait
        lda $6000
        sta TMP
        lda $6000
        sta TMP+1
.endmacro

; Fails with check n unless the word in TMP equals value.
.macro expect_word value, n
        rep #$20
        lda TMP
        cmp #value
        sep #$20
        expect beq, n
.endmacro

.segment "CODE"
run_tests:
        sep #$30
        ; 1: ready for an 8-bit command after reset.
        lda $7000
        and #$84
        cmp #$84
        expect beq, 1
        ; 2: $00, 0.5 * 0.5 = 0.25.
        put $00
        put $00
        put $40
        put $00
        put $40
        get_word
        expect_word $2000, 2
        ; 3-4: $10, the inverse of 0.5 as mantissa and exponent.
        put $10
        put $00
        put $40
        put $00
        put $00
        get_word
        expect_word $7FFF, 3
        get_word
        expect_word $0001, 4
        ; 5-6: $04, sine and cosine of a quarter turn scaled by 0.5.
        put $04
        put $00
        put $40
        put $00
        put $40
        get_word
        expect_word $3FFF, 5
        get_word
        expect_word $0000, 6
        ; 7: back to 8-bit commands after the last result.
        lda $7000
        and #$04
        expect bne, 7
        lda #0
        rts

.segment "EXTHEADER"
        .res 16, $00

.segment "HEADER"
        .byte "DSP1 SELFTEST        "   ; 21 characters
        .byte $20, $03, $05, $00, $01, $00, $00
        .word $0000, $FFFF

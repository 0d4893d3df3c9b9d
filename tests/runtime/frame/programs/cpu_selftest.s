; CPU self-test: arithmetic in binary and decimal mode, flags, block moves,
; the stack, and the console's multiply and divide unit. Shows PASS or the
; number of the first failing check (see selftest.inc).
.include "selftest.inc"

.segment "CODE"
run_tests:
        sep #$30
        ; 1-2: binary ADC, overflow into the sign.
        clc
        cld
        lda #$7F
        adc #$01
        expect bvs, 1
        cmp #$80
        expect beq, 2
        ; 3-4: decimal ADC with a carry out.
        sed
        clc
        lda #$19
        adc #$28
        cmp #$47
        expect beq, 3
        clc
        lda #$99
        adc #$01
        expect bcs, 4
        ; 5: 16-bit decimal SBC with a borrow through three digits.
        rep #$20
        sec
        lda #$1000
        sbc #$0001
        cld
        cmp #$0999
        expect beq, 5
        ; 6: PEA / PLA.
        pea $1234
        pla
        cmp #$1234
        expect beq, 6
        ; 7: XBA swaps the halves.
        lda #$ABCD
        xba
        cmp #$CDAB
        expect beq, 7
        ; 8: MVN copies 16 bytes of ROM into work RAM.
        rep #$30
        ldx #.loword(pattern)
        ldy #$0100
        lda #15
        mvn #$00, #$00
        sep #$20
        ldx #0
cmp_loop:
        lda $0100,x
        cmp pattern,x
        expect beq, 8
        inx
        cpx #16
        bne cmp_loop
        ; 9: 16-bit ROR through the carry.
        rep #$20
        sec
        lda #$0002
        ror
        cmp #$8001
        expect beq, 9
        ; 10: multiply unit, $12 x $34 = $03A8 after eight cycles.
        sep #$20
        lda #$12
        sta $4202
        lda #$34
        sta $4203
        nop
        nop
        nop
        nop
        rep #$20
        lda $4216
        cmp #$03A8
        expect beq, 10
        ; 11-12: divide unit, 1000 / 7 = 142 remainder 6 after sixteen cycles.
        lda #1000
        sta $4204
        sep #$20
        lda #7
        sta $4206
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        rep #$20
        lda $4214
        cmp #142
        expect beq, 11
        lda $4216
        cmp #6
        expect beq, 12
        ; 13: 16-bit compare sets the carry when equal or above.
        lda #$8000
        cmp #$7FFF
        expect bcs, 13
        sep #$30
        lda #0
        rts

.segment "RODATA"
pattern: .byte $10, $21, $32, $43, $54, $65, $76, $87, $98, $A9, $BA, $CB, $DC, $ED, $FE, $0F

.segment "HEADER"
        .byte "CPU SELFTEST         "   ; 21 characters
        .byte $20, $00, $05, $00, $01, $00, $00
        .word $0000, $FFFF

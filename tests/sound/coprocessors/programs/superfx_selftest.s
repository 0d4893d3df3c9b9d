; SuperFX board self-test: the main CPU sets the GSU's screen registers,
; starts a GSU program from ROM at $00:E000 through R15, waits for it to stop
; and checks what it left in the registers, in game-pak RAM and in the
; bitplane frame, and the interrupt flag of the stop. Shows PASS or the
; number of the first failing check.
.include "../../../runtime/frame/programs/selftest.inc"

; Fails with check n unless the long address holds value.
.macro expect_byte address, value, n
        lda f:address
        cmp #value
        expect beq, n
.endmacro

.segment "CODE"
run_tests:
        sep #$30
        ; 1: the version register.
        lda $303B
        cmp #4
        expect beq, 1
        ; Frame at 4 KiB, 16 colours, 128 lines; fast clock; IRQ at the stop.
        lda #$04
        sta $3038
        lda #$01
        sta $303A
        sta $3039
        stz $3037
        stz $3034
        ; 2: R15 written low byte first; the high byte starts the GSU.
        stz $301E
        lda #$E0
        sta $301F
        lda $3030
        and #$20
        expect bne, 2
@wait:  lda $3030
        and #$20
        bne @wait
        ; 3-4: R0 + R1 stored at $70:0000.
        expect_byte $700000, $45, 3
        expect_byte $700001, $12, 4
        ; 5: RPIX read back the plotted colour and stored it.
        expect_byte $700002, $05, 5
        ; 6-8: pixel (3, 2) of colour 5 in bitplanes 0 and 2 of character 0.
        expect_byte $701004, $10, 6
        expect_byte $701014, $10, 7
        expect_byte $701005, $00, 8
        ; 9: R3 through the register window.
        lda $3006
        cmp #5
        expect beq, 9
        ; 10-11: the stop raised the IRQ flag; reading it clears it.
        lda $3031
        and #$80
        expect bne, 10
        lda $3031
        and #$80
        expect beq, 11
        lda #0
        rts

.segment "CHIPCODE"
        .byte $F0, $34, $12     ; iwt r0, #$1234
        .byte $F1, $11, $00     ; iwt r1, #$0011
        .byte $51               ; add r1
        .byte $F2, $00, $00     ; iwt r2, #$0000
        .byte $32               ; stw (r2)
        .byte $A0, $05          ; ibt r0, #5
        .byte $4E               ; color
        .byte $A1, $03          ; ibt r1, #3
        .byte $A2, $02          ; ibt r2, #2
        .byte $4C               ; plot
        .byte $A1, $03          ; ibt r1, #3
        .byte $13, $3D, $4C     ; to r3; rpix
        .byte $F4, $02, $00     ; iwt r4, #$0002
        .byte $B3, $34          ; from r3; stw (r4)
        .byte $00, $01          ; stop; nop

.segment "EXTHEADER"
        .res 16, $00

.segment "HEADER"
        .byte "SUPERFX SELFTEST     "   ; 21 characters
        .byte $20, $15, $05, $00, $01, $33, $00
        .word $0000, $FFFF

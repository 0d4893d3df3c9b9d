; CX4 board self-test: the main CPU writes the chip's registers at $7F40-$7FFF,
; starts a chip program from ROM at $00:E000 that reads the data ROM and adds,
; waits for it to halt and checks data RAM and a general register. Shows PASS
; or the number of the first failing check.
.include "../../../runtime/frame/programs/selftest.inc"

.segment "CODE"
run_tests:
        sep #$30
        ; 1: wait states read back as RAM | ROM << 4.
        lda #$52
        sta $7F50
        lda $7F50
        cmp #$52
        expect beq, 1
        lda #$33
        sta $7F50
        ; 2: data RAM answers the window.
        lda #$5A
        sta $6800
        lda $6800
        cmp #$5A
        expect beq, 2
        ; 3: start the program at $00:E000, block 0, pc 0, and wait for it.
        stz $7F49
        lda #$E0
        sta $7F4A
        stz $7F4B
        stz $7F4D
        stz $7F4E
        stz $7F4F
@wait:  lda $7F5E
        and #$40
        bne @wait
        ; 3-5: data ROM entry 3 ($2AAAAA) copied to data RAM 0-2.
        lda $6000
        cmp #$AA
        expect beq, 3
        lda $6001
        cmp #$AA
        expect beq, 4
        lda $6002
        cmp #$2A
        expect beq, 5
        ; 6-7: GPR 0 holds $12 << 8 + $34.
        lda $7F80
        cmp #$34
        expect beq, 6
        lda $7F81
        cmp #$12
        expect beq, 7
        lda #0
        rts

.segment "CHIPCODE"
        .word $7403             ; rdrom 3
        .word $6008             ; a = rom data
        .word $E00C             ; ram data = a
        .word $EC00             ; data RAM [0] = ram data byte 0
        .word $ED01             ; data RAM [1] = byte 1
        .word $EE02             ; data RAM [2] = byte 2
        .word $6412             ; a = $12
        .word $8634             ; a = (a << 8) + $34
        .word $E060             ; gpr 0 = a
        .word $FC00             ; halt

.segment "EXTHEADER"
        .res 15, $00
        .byte $10               ; chipset sub-type: CX4

.segment "HEADER"
        .byte "CX4 SELFTEST         "   ; 21 characters
        .byte $20, $F3, $05, $00, $01, $33, $00
        .word $0000, $FFFF

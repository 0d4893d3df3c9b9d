; A cartridge program for the netplay tests (bank $00 of a LoROM image): after
; each frame's auto-joypad read it folds both pads into a running word
; (rotate left, then add pad 1 and exclusive-or pad 2), keeps the last 1,024
; frames' pad words in work RAM, and shows the running word as the backdrop
; colour. Two consoles fed the same inputs end with the same state; one input
; of one frame different and they part. The 2 KiB of battery RAM at $70:0000
; start the running word (their words summed) and keep it, so consoles with
; different battery RAM part too.
.p816
.smart
.include "tests/support/programs/start_up.inc"

NMI_COUNT = $0000   ; word: NMI handler entries
ACC       = $0002   ; word: the running fold of both pads
INDEX     = $0004   ; word: next history slot, a multiple of 4 below $1000
HISTORY   = $1000   ; 1,024 entries of pad 1, pad 2

.segment "CODE"
reset:
        native_reset
        ldx #$0000
        stx NMI_COUNT
        stx INDEX
        rep #$20
        lda #$0000
@sum:   clc
        adc $700000,x
        inx
        inx
        cpx #$0800
        bne @sum
        sta ACC
        sep #$20
        stz $212C               ; no layers on the main screen
        lda #$0F
        sta $2100               ; display on, full brightness
        lda #$81
        sta $4200               ; NMI and the auto-joypad read on
        cli

main:
        ldx NMI_COUNT
@wait:  wai
        cpx NMI_COUNT
        beq @wait
@busy:  lda $4212               ; wait for the auto-read to finish
        and #$01
        bne @busy
        rep #$20
        lda ACC
        asl a
        adc #$0000              ; rotate: the carry comes back in at bit 0
        clc
        adc $4218
        eor $421A
        sta ACC
        sta $700000
        ldx INDEX
        lda $4218
        sta HISTORY,x
        lda $421A
        sta HISTORY+2,x
        txa
        clc
        adc #$0004
        and #$0FFF
        sta INDEX
        sep #$20
        stz $2121
        lda ACC
        sta $2122
        lda ACC+1
        and #$7F
        sta $2122
        bra main

nmi:
        rep #$20
        pha
        inc NMI_COUNT
        pla
        sep #$20
        pha
        lda $4210               ; acknowledge
        pla
        rti

other_vector:
        rti

.segment "HEADER"
        .byte "NETPLAY TWO PADS     "
        .byte $20, $02, $05, $01, $01, $00, $00   ; LoROM, ROM + battery RAM, 32 KiB, 2 KiB
        .word $0000, $FFFF

        native_vectors nmi, other_vector

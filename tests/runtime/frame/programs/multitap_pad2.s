; Pad 2 through a multitap on port 2, read the way a game that never touches
; the I/O port ($4201) reads it: after each frame's auto-joypad read it copies
; $4218 (pad 1) to $0010 and $421A (port 2, first data line) to $0012, and
; counts its frames in $0000. The console powers the I/O port on as $FF, so
; the multitap serves its first pad, pad 2, on that line.
.p816
.smart
.include "tests/support/programs/start_up.inc"

NMI_COUNT = $0000   ; word
PAD1      = $0010   ; word: $4218
PAD2      = $0012   ; word: $421A

.segment "CODE"
reset:
        native_reset
        ldx #$0000
        stx NMI_COUNT
        stx PAD1
        stx PAD2
        lda #$81
        sta $4200               ; NMI and the auto-joypad read on; $4201 is never written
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
        lda $4218
        sta PAD1
        lda $421A
        sta PAD2
        sep #$20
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
        .byte "MULTITAP PAD 2       "
        .byte $20, $00, $05, $00, $01, $00, $00   ; LoROM, ROM only, 32 KiB
        .word $0000, $FFFF

        native_vectors nmi, other_vector

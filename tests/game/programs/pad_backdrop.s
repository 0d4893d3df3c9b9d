; A cartridge program for the host's latency tests (bank $00 of a LoROM
; image). Turns the display on with no layers, NMI and the auto-joypad read
; on; after each frame's auto-read the backdrop becomes white when any button
; of pad 1 was held three frames before and black otherwise: a game with three
; frames of its own input lag, so the picture shows how far ahead the host runs.
.p816
.smart
.include "tests/support/programs/start_up.inc"

NMI_COUNT = $0000   ; word: NMI handler entries
HISTORY   = $0002   ; byte: bit n set when a button was held n frames ago

.segment "CODE"
reset:
        native_reset
        ldx #$0000
        stx NMI_COUNT
        stz HISTORY
        stz $212C               ; no layers on the main screen
        stz $2121
        stz $2122
        stz $2122               ; backdrop black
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
        asl HISTORY
        rep #$20
        lda $4218
        sep #$20
        beq @none
        inc HISTORY             ; bit 0: held this frame
@none:  stz $2121
        lda HISTORY
        and #$08                ; held three frames ago
        beq @dark
        lda #$FF
        sta $2122
        lda #$7F
        sta $2122
        bra main
@dark:  stz $2122
        stz $2122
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
        .byte "PAD BACKDROP         "
        .byte $20, $00, $05, $00, $01, $00, $00
        .word $0000, $FFFF

        native_vectors nmi, other_vector

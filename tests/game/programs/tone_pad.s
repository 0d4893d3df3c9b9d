; A cartridge program for the host's device tests (bank $00 of a LoROM image).
; Uploads a sound program through the audio unit's boot ROM handshake that
; loops a 16-sample square wave on voice 0 at pitch $1000 (one sample per
; output sample: 32,040 / 16 = 2,002.5 Hz), then turns NMI and the
; auto-joypad read on and, every frame, ORs pad 1's auto-read word into
; PAD_SEEN and copies it to PAD_COPY. The screen stays in forced blank.
.p816
.smart
.include "tests/support/programs/start_up.inc"

NMI_COUNT = $0000   ; word: NMI handler entries
PAD_COPY  = $0002   ; word: $4218/$4219 after the last frame's auto-read
PAD_SEEN  = $0004   ; word: every bit pad 1 has shown since reset

SPC_DEST  = $0200   ; where the sound program lands in audio RAM

.segment "CODE"
reset:
        native_reset
        ldx #$0000
        stx NMI_COUNT
        stx PAD_COPY
        stx PAD_SEEN

        jsr upload_sound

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
        lda $4218
        sta PAD_COPY
        ora PAD_SEEN
        sta PAD_SEEN
        sep #$20
        bra main

.include "tests/support/programs/spc_upload.inc"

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

; The sound program and its data as one block for $0200: voice 0 set up
; through $F2/$F3 (directory at $0300, pitch $1000, direct gain, volumes),
; keyed on, then idle.
.segment "RODATA"
spc_block:
        .macro dspw reg, val
        .byte $8F, reg, $F2, $8F, val, $F3              ; MOV $F2,#reg ; MOV $F3,#val
        .endmacro
        dspw $5D, $03                                   ; DIR
        dspw $00, $40                                   ; voice 0 volume
        dspw $01, $40
        dspw $02, $00
        dspw $03, $10                                   ; pitch $1000
        dspw $04, $00                                   ; source 0
        dspw $05, $00                                   ; no ADSR
        dspw $07, $7F                                   ; direct gain
        dspw $0C, $7F                                   ; main volume
        dspw $1C, $7F
        dspw $2D, $00                                   ; no pitch modulation
        dspw $3D, $00                                   ; no noise
        dspw $4D, $00                                   ; no echo
        dspw $6C, $20                                   ; FLG: run, echo writes off
        dspw $4C, $01                                   ; key on voice 0
        .byte $2F, $FE                                  ; BRA *
        .res $0300 - SPC_DEST - (* - spc_block), $00
        .word $0304, $0304                              ; directory: source 0 starts and loops at $0304
        .byte $C3                                       ; shift 12, filter 0, loop, end
        .byte $77, $77, $77, $77                        ; 8 samples of +7
        .byte $99, $99, $99, $99                        ; 8 samples of -7
spc_block_end:

.segment "HEADER"
        .byte "DEVICE TONE PAD      "
        .byte $20, $00, $05, $00, $01, $00, $00
        .word $0000, $FFFF

        native_vectors nmi, other_vector

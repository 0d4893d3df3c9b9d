; Audio-port traffic for the deferred audio catch-ups: uploads a sound program
; through the boot ROM's handshake, then loops forever without waiting:
; work-RAM stores (the CPU-heavy stretch), audio-port writes and reads (byte
; and word) between work-RAM writes, and every eighth pass a DMA of four bytes
; to $2140-$2143 and one from them. The NMI handler writes port 2. The sound
; program keeps a voice playing and runs all three timers, mixing their
; counters and the CPU's ports into the ports it sends back.
.p816
.smart
.include "tests/support/programs/start_up.inc"
.include "tests/support/programs/spc_voice.inc"

PASSES    = $0080   ; byte: main-loop passes
SPC_DEST  = $0200   ; where the sound program lands in audio RAM

.segment "CODE"
reset:
        native_reset
        jsr upload_sound
        stz $4320               ; channel 2: HDMA, one register, direct table
        lda #$43
        sta $4321               ; to port 3
        ldx #hdma_table
        stx $4322
        lda #^hdma_table
        sta $4324
        lda #$04
        sta $420C
        lda #$80
        sta $4200               ; NMI on

main:
        rep #$20
        ldx #$0000
@inner: inc $20,x               ; the CPU-heavy stretch: a work-RAM write a step
        inx
        inx
        cpx #$0040
        bne @inner
        sep #$20
        lda PASSES
        sta $2140               ; a port write between work-RAM writes
        inc $81
        lda $2141               ; a port read
        sta $82
        inc $83
        lda PASSES
        inc a
        sta PASSES
        sta $2143
        ldx $2142               ; a word read of ports 2 and 3
        stx $84
        and #$07
        bne main
        lda #$04                ; channel 0: A to B, four registers $2140-$2143
        sta $4300
        lda #$40
        sta $4301
        ldx #$0020
        stx $4302
        stz $4304
        ldx #$0004
        stx $4305
        lda #$84                ; channel 1: B to A, the same four ports
        sta $4310
        lda #$40
        sta $4311
        ldx #$00A0
        stx $4312
        stz $4314
        ldx #$0004
        stx $4315
        lda #$03
        sta $420B
        bra main

nmi:
        php
        sep #$20
        pha
        lda $4210
        inc $90
        lda $90
        sta $2142
        pla
        plp
        rti

other_vector:
        rti

; Two runs of 112 lines, a new byte on each.
hdma_table:
        .byte $F0
        .repeat 112, i
        .byte <(i * 3)
        .endrepeat
        .byte $F0
        .repeat 112, i
        .byte 255 - i
        .endrepeat
        .byte $00

.include "tests/support/programs/spc_upload.inc"

; The sound program for $0200: voice 0 on a looping BRR block (as the console
; program sets it up), timers 0-2 on with targets 32, 5 and 3, then forever:
; port 1 = timer 0's counter + CPU port 0, port 2 = running sum of timer 1's
; counter, port 3 = running sum of timer 2's counter, port 0 echoes CPU port 0
; and CPU port 3 is kept in $12.
.segment "SOUND"
spc_block:
        voice0_loop
        dspw $4C, $01                                   ; key on voice 0
        .byte $8F, $20, $FA                             ; MOV $FA,#32
        .byte $8F, $05, $FB                             ; MOV $FB,#5
        .byte $8F, $03, $FC                             ; MOV $FC,#3
        .byte $8F, $07, $F1                             ; MOV $F1,#$07: timers on
@loop:  .byte $E4, $FD                                  ; MOV A,$FD
        .byte $84, $F4                                  ; ADC A,$F4
        .byte $C4, $F5                                  ; MOV $F5,A
        .byte $E4, $FE                                  ; MOV A,$FE
        .byte $84, $10                                  ; ADC A,$10
        .byte $C4, $10                                  ; MOV $10,A
        .byte $C4, $F6                                  ; MOV $F6,A
        .byte $E4, $FF                                  ; MOV A,$FF
        .byte $84, $11                                  ; ADC A,$11
        .byte $C4, $11                                  ; MOV $11,A
        .byte $C4, $F7                                  ; MOV $F7,A
        .byte $E4, $F4                                  ; MOV A,$F4
        .byte $C4, $F4                                  ; MOV $F4,A
        .byte $E4, $F7                                  ; MOV A,$F7
        .byte $C4, $12                                  ; MOV $12,A
        .byte $2F, <(@loop - (* + 2))                   ; BRA @loop
        voice0_sample
spc_block_end:

        native_vectors nmi, other_vector

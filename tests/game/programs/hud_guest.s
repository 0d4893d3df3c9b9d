; HUD faces' guest run: the game's sites with their expected bytes and the
; routines they call stubbed to record their calls in $7E:0300.., then a
; reset routine that sets up two seats (seat 0 with a live face and a rebuild
; request, seat 1 without a face) and runs, through the patched sites: five
; ticks (frame counters 8, 9, 4, 12 and 16: multiples of 8, of 4 but not 8,
; and neither, so an every-fourth or every-sixteenth test is told apart from
; every eighth), the death point for seats 1 and 3, the
; respawn call for seats 1 and 3, and last the video-memory-full exit with
; 8-bit registers, which the plug-in's hook sends to the retry routine.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C01342               ; free an object: log A
        .a8
        .i8
        phx
        ldx $0340
        sta $0341,x
        inc $0340
        plx
        rtl
        place $C018FC               ; the game's allocation, run again
        stx $0352
        lda #$AA
        sta $0350
retry_spin:
        bra retry_spin
        place $C0193A               ; the video-memory-full exit
        .byte $80, $02, $80, $00
        lda #$55                    ; $C0:193E: reached when nothing redirected
        sta $0351
full_spin:
        bra full_spin

        place $C08000
reset:
        sei
        clc
        xce
        rep #$10
        .i16
        ldx #$1FFF
        txs
        sep #$30
        .a8
        .i8
        stz $4200
        lda #$7E                    ; the game's data bank
        pha
        plb
        ldx #0
clear:  stz $0300,x
        inx
        bne clear
        lda #$10                    ; seat objects
        sta $17FA
        lda #$12
        sta $17FB
        lda #$20                    ; seat 0's face: object $20, live
        sta $35C5
        lda #$FF                    ; seat 1: none
        sta $35C6
        lda #6
        sta $04FF + $20
        lda #$F0
        sta $04A0 + $20
        stz $04FF + $FF
        stz $15A2
        stz $15A3
        lda #1                      ; seat 0's rebuild request
        sta $35CA
        stz $35CB
        lda #3                      ; the face shares the player's palette slot
        sta $06DF + $20
        sta $06DF + $10
        lda #$40                    ; the normal game
        sta $1D1A
        stz $0ADF
        ldx #0
ticks:  lda f:tick_counters,x         ; five ticks: only 8 and 16 are eighth ticks
        sta $69
        phx
        jsl $C50608
        plx
        inx
        cpx #5
        bne ticks
        lda #1
        sta $8D
        jsl $C436FF
        lda #3
        sta $8D
        jsl $C436FF
        lda #1
        jsl $C42B33
        lda #3
        jsl $C42B33
        ldx #$5A
        phx
        jml $C0193A
nmi:    rti
tick_counters:
        .byte 8, 9, 4, 12, 16
        rom_vectors reset, nmi

        place $C42B33               ; the respawn call of the seat routine
        .byte $22, $07, $13, $C5
        rtl
        place $C436FF               ; the death point: LDA $1D1A; BIT #$01
        .byte $AD, $1A, $1D, $89, $01
        bne death_battle
        inc $0362
death_battle:
        sta $0360
        rtl

        place $C505F1
        .byte $22, $86, $0C, $C5
        place $C50608               ; the HUD tick's call
        .byte $20, $CD, $06
        rtl
        place $C506CD
        inc $0301
        rts
        place $C50C86
        inc $0300
        rtl
        place $C51264               ; the HUD routine: log Y and $1D36 by seat
        phx
        ldx $8D
        tya
        sta $0310,x
        .byte $F0, $52              ; $C5:126B, the branch the patch removes
        lda $1D36
        sta $0312,x
        inc $0314
        plx
        rts
        place $C512DD
        sta $0320
        inc $0321
        rts
        place $C51307               ; the seat routine: log A
        phx
        ldx $0331
        sta $0332,x
        inc $0331
        plx
        rtl
        place $C58000

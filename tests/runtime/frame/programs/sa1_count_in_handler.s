; The SA-1 counting in ROM while the main CPU counts in work RAM inside an
; NMI handler that never returns, as a public SA-1 speed test measures its
; first case. The reset starts the SA-1 and turns NMI on; every NMI starts
; the handler's stack over, logs both counts (main CPU, SA-1) and jumps into
; the main CPU's count loop in work RAM, where the next NMI finds it.
.p816
.smart
.include "tests/support/programs/start_up.inc"

SA1_COUNT  = $3000              ; word in I-RAM: the SA-1's passes
MAIN_COUNT = $0010              ; word: the main CPU's passes
FRAME      = $0012              ; word: NMIs taken
LOG        = $0100              ; per NMI: main count, SA-1 count (words)
COUNT_CODE = $0200              ; the main CPU's count loop, in work RAM

.segment "CODE"
reset:
        native_reset
        ldx #0
@copy:  lda count_loop,x
        sta COUNT_CODE,x
        inx
        cpx #count_loop_end - count_loop
        bne @copy
        ldx #0
        stx MAIN_COUNT
        stx FRAME
        ldx #sa1_reset
        stx $2203               ; the SA-1's reset, NMI and IRQ vectors
        stx $2205
        stx $2207
        stz $2200               ; the SA-1 runs
        lda #$80
        sta $4200               ; NMI on
idle:   wai
        bra idle

nmi:    ldx #$1FFF              ; (16-bit X: the count loop and the reset keep X 16-bit)
        txs                     ; the handler never returns: its stack starts over
        sep #$20
        lda $4210               ; acknowledge
        rep #$20
        lda FRAME
        asl a
        asl a
        tax
        lda MAIN_COUNT
        sta LOG,x
        lda SA1_COUNT
        sta LOG+2,x
        inc FRAME
        jmp COUNT_CODE

; Copied to work RAM: 16-bit A, INC dp (54 master clocks), BRA (22).
count_loop:
        .a16
@loop:  inc MAIN_COUNT
        bra @loop
count_loop_end:
        .a8

; The SA-1: 16-bit A, INC abs of I-RAM (8 cycles), BRA (3).
sa1_reset:
        sei
        clc
        xce
        rep #$10
        ldx #$07FF
        txs
        sep #$20
        lda #$FF
        sta $222A               ; I-RAM writable by the SA-1
        rep #$20
        stz SA1_COUNT
@count: inc SA1_COUNT
        bra @count

other_vector:
        rti

.segment "HEADER"
        .byte "SA1 COUNT IN HANDLER "   ; 21 characters
        .byte $23, $35, $05, $03, $01, $00, $00
        .word $0000, $FFFF

native_vectors nmi, other_vector

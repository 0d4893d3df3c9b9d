; An IRQ handler that never returns. The main program counts in work RAM;
; the third NMI turns the V timer IRQ on at line 100, whose vector goes on
; through JML [$1000] (the handler's address kept in work RAM); the handler
; counts its entry, then SEP #$20; STZ $4200; SEI; BRA *: NMI and IRQs off,
; and the CPU spins there for good, as the console's CPU would.
.p816
.smart
.include "tests/support/programs/start_up.inc"

MAIN_COUNT = $0010              ; word: passes of the main loop
NMI_COUNT  = $0012              ; NMIs taken
IRQ_COUNT  = $0013              ; IRQ handler entries
HANDLER    = $1000              ; long address of the IRQ handler

.segment "CODE"
reset:
        native_reset
        ldx #irq_handler
        stx HANDLER
        stz HANDLER + 2         ; bank $00
        ldx #0
        stx MAIN_COUNT
        stz NMI_COUNT
        stz IRQ_COUNT
        lda #100
        sta $4209               ; V timer: line 100
        stz $420A
        lda #$80
        sta $4200               ; NMI on
        cli
main:   rep #$20
        inc MAIN_COUNT
        sep #$20
        bra main

nmi:    php
        sep #$20                ; the main loop may be in 16-bit A
        pha
        lda $4210               ; acknowledge
        inc NMI_COUNT
        lda NMI_COUNT
        cmp #3
        bne @done
        lda #$A0
        sta $4200               ; NMI and the V timer IRQ
@done:  pla
        plp
        rti

irq:    jml [HANDLER]

irq_handler:
        inc IRQ_COUNT
        sep #$20
        stz $4200
        sei
spin:   bra spin

other_vector:
        rti

native_vectors nmi, irq

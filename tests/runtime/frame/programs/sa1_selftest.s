; SA-1 self-test: a type-7 cartridge whose main CPU and SA-1 work together.
; The main CPU checks BW-RAM write protection and the I-RAM page enables,
; starts the SA-1, then hands it commands through I-RAM: arithmetic, the bit
; reader, a DMA, character conversion type 2 and the set-up for type 1 (whose
; conversion the main CPU then reads). Interrupts go both ways: the main CPU
; raises the SA-1's IRQ (whose handler raises the main CPU's IRQ through the
; SA-1's vector) and its NMI, and the main CPU's own NMI comes through the
; vector the SA-1 supplies. Shows PASS or the first failing check.
.include "selftest.inc"

; I-RAM, seen at $3000-$37FF by both CPUs.
CMD        = $3100      ; command from the main CPU
DONE       = $3101      ; the last command the SA-1 finished
IRQ_COUNT  = $3102      ; SA-1 IRQs taken
NMI_COUNT  = $3103      ; SA-1 NMIs taken
READY      = $3104      ; $A5 once the SA-1 runs
RESULTS    = $3110      ; arithmetic (11 bytes), bit reader (4 bytes) at $3120
DMA_DEST   = $3200
CC2_DEST   = $3300
CC1_DEST   = $3400
; Work RAM.
MAIN_IRQ_SEEN = $0010
MAIN_NMI_SEEN = $0011

; Fails with check n unless the byte at addr equals value.
.macro expect_byte addr, value, n
        lda addr
        cmp #value
        expect beq, n
.endmacro

.segment "CODE"
run_tests:
        sep #$20
        rep #$10
        stz MAIN_IRQ_SEEN
        stz MAIN_NMI_SEEN
        ; 1-3: BW-RAM protection with both write enables clear.
        lda #$01
        sta $2228               ; the first 512 bytes are protected
        lda #$11
        sta $400000
        lda #$22
        sta $400200
        expect_byte $400000, $00, 1
        expect_byte $400200, $22, 2
        lda #$80
        sta $2226               ; the main CPU's write enable
        lda #$11
        sta $400000
        expect_byte $400000, $11, 3
        ; 4: an I-RAM page stays closed until the main CPU opens it.
        lda #$5A
        sta $3700
        expect_byte $3700, $00, 4
        lda #$FF
        sta $2229
        ; Start the SA-1.
        ldx #sa1_reset
        stx $2203
        ldx #sa1_nmi
        stx $2205
        ldx #sa1_irq
        stx $2207
        stz CMD
        stz DONE
        stz IRQ_COUNT
        stz NMI_COUNT
        stz READY
        stz $2200
wait_ready: lda READY
        cmp #$A5
        bne wait_ready
        ; 5-15: arithmetic.
        lda #1
        jsr command
        expect_byte RESULTS + 0, $EB, 5        ; -3 * 7 = $FFFFFFEB
        expect_byte RESULTS + 1, $FF, 6
        expect_byte RESULTS + 3, $FF, 7
        expect_byte RESULTS + 4, 14, 8         ; 100 / 7 = 14 remainder 2
        expect_byte RESULTS + 5, 0, 9
        expect_byte RESULTS + 6, 2, 10
        expect_byte RESULTS + 7, 0, 11
        expect_byte RESULTS + 8, $00, 12       ; $100 * $100 twice = $20000
        expect_byte RESULTS + 9, $00, 13
        expect_byte RESULTS + 10, $02, 14
        ; 15-18: the bit reader over $B4 $2D $96, four bits at a time.
        lda #2
        jsr command
        expect_byte RESULTS + 16, $B4, 15
        expect_byte RESULTS + 17, $2D, 16
        expect_byte RESULTS + 18, $DB, 17
        expect_byte RESULTS + 19, $62, 18
        ; 19-20: a DMA of the pattern from ROM into I-RAM.
        lda #3
        jsr command
        ldx #0
dma_loop:   lda DMA_DEST,x
        cmp pattern,x
        expect beq, 19
        inx
        cpx #16
        bne dma_loop
        lda $2300
        and #$20
        expect beq, 20                          ; the main CPU's character-DMA flag is not set by it
        ; 21-24: character conversion type 2 of the pixels 1..8 (4 bits a pixel).
        lda #4
        jsr command
        expect_byte CC2_DEST + $00, $AA, 21
        expect_byte CC2_DEST + $01, $66, 22
        expect_byte CC2_DEST + $10, $1E, 23
        expect_byte CC2_DEST + $11, $01, 24
        ; 25-28: character conversion type 1 of a 2-bit bitmap in BW-RAM.
        ldx #0
bmp_loop:   lda #$E4                ; pixels 0, 1, 2, 3
        sta $400000,x
        inx
        lda #$1B                ; pixels 3, 2, 1, 0
        sta $400000,x
        inx
        cpx #16
        bne bmp_loop
        lda #5
        jsr command             ; the SA-1 sets $2230
        lda #$02
        sta $2231               ; 2 bits a pixel, one character wide
        stz $2232
        stz $2233
        stz $2234
        stz $2235
        lda #$04
        sta $2236               ; destination $0400: conversion starts
        lda $2300
        and #$20
        expect bne, 25
        expect_byte $400000, $5A, 26
        expect_byte $400001, $3C, 27
        expect_byte CC1_DEST + $0F, $3C, 28
        lda #$80
        sta $2231               ; conversion ends
        lda #$20
        sta $2202
        expect_byte $400000, $E4, 29
        ; 30-32: IRQ to the SA-1, whose handler raises the main CPU's IRQ.
        lda #$80
        sta $2201               ; the main CPU takes IRQs from the SA-1
        cli
        lda #$80
        sta $2200
wait_irq:   lda MAIN_IRQ_SEEN
        beq wait_irq
        sei
        expect_byte IRQ_COUNT, 1, 30
        expect_byte MAIN_IRQ_SEEN, 1, 31
        lda $2300
        and #$80
        expect beq, 32                          ; the handler cleared it
        ; 33: NMI to the SA-1.
        lda #$10
        sta $2200
wait_nmi:   lda NMI_COUNT
        beq wait_nmi
        expect_byte NMI_COUNT, 1, 33
        ; 34: the main CPU's NMI through the SA-1's vector.
        lda #$80
        sta $4200
wait_vbl:   lda MAIN_NMI_SEEN
        beq wait_vbl
        stz $4200
        expect_byte IRQ_COUNT, 1, 34
        sep #$30
        lda #0
        rts

; Hands the SA-1 command A and waits until it is done.
command:
        sta CMD
@wait:  cmp DONE
        bne @wait
        rts

; The main CPU's handlers, reached through the vectors the SA-1 supplies.
main_irq:
        php
        sep #$20
        pha
        lda #$80
        sta $2202
        inc MAIN_IRQ_SEEN
        pla
        plp
        rti
main_nmi:
        php
        sep #$20
        pha
        lda $4210
        inc MAIN_NMI_SEEN
        pla
        plp
        rti

; The SA-1's program: native mode, 8-bit registers, stack at the top of I-RAM.
sa1_reset:
        sei
        clc
        xce
        rep #$10
        ldx #$07FF
        txs
        sep #$30
        lda #$FF
        sta $222A               ; I-RAM writable by the SA-1
        lda #<main_irq
        sta $220E
        lda #>main_irq
        sta $220F
        lda #<main_nmi
        sta $220C
        lda #>main_nmi
        sta $220D
        lda #$50
        sta $2209               ; both main-CPU vectors come from here
        lda #$90
        sta $220A               ; IRQ and NMI from the main CPU
        lda #$A5
        sta READY
        cli
sa1_loop:
        lda CMD
        cmp DONE
        beq sa1_loop
        asl a
        tax
        jmp (sa1_tasks,x)
sa1_done:
        lda CMD
        sta DONE
        bra sa1_loop

task_arith:
        stz $2250               ; multiply
        lda #$FD
        sta $2251
        lda #$FF
        sta $2252               ; A = -3
        lda #7
        sta $2253
        stz $2254               ; B = 7: go
        nop
        nop
        ldx #0
@mul:   lda $2306,x
        sta RESULTS,x
        inx
        cpx #4
        bne @mul
        lda #$01
        sta $2250               ; divide
        lda #100
        sta $2251
        stz $2252
        lda #7
        sta $2253
        stz $2254
        nop
        nop
        ldx #0
@div:   lda $2306,x
        sta RESULTS + 4,x
        inx
        cpx #4
        bne @div
        lda #$02
        sta $2250               ; cumulative sum, cleared
        stz $2251
        lda #$01
        sta $2252               ; A = $0100
        stz $2253
        lda #$01
        sta $2254               ; += $100 * $100
        stz $2253
        lda #$01
        sta $2254               ; and again
        nop
        nop
        ldx #0
@sum:   lda $2306,x
        sta RESULTS + 8,x
        inx
        cpx #3
        bne @sum
        jmp sa1_done

task_bits:
        lda #<bits
        sta $2259
        lda #>bits
        sta $225A
        stz $225B
        lda #$84
        sta $2258               ; four bits a read, advancing on $230D
        lda $230C
        sta RESULTS + 16
        lda $230D
        sta RESULTS + 17
        lda $230C
        sta RESULTS + 18
        lda $230D
        sta RESULTS + 19
        jmp sa1_done

task_dma:
        lda #$80
        sta $2230               ; DMA on: ROM to I-RAM
        lda #<pattern
        sta $2232
        lda #>pattern
        sta $2233
        stz $2234
        lda #16
        sta $2238
        stz $2239
        stz $2235
        lda #>(DMA_DEST - $3000)
        sta $2236               ; destination $0200: the transfer runs
@wait:  lda $2301
        and #$20
        beq @wait
        lda #$20
        sta $220B
        stz $2230
        jmp sa1_done

task_cc2:
        lda #$A0
        sta $2230               ; DMA on, character conversion type 2
        lda #$01
        sta $2231               ; 4 bits a pixel
        stz $2235
        lda #>(CC2_DEST - $3000)
        sta $2236
        ldx #0
@row:   lda row0,x
        sta $2240,x             ; the write of $2247 converts the row
        inx
        cpx #8
        bne @row
        stz $2230
        jmp sa1_done

task_cc1:
        lda #$B0
        sta $2230               ; DMA on, character conversion type 1
        jmp sa1_done

sa1_irq:
        pha
        lda #$80
        sta $220B
        inc IRQ_COUNT
        lda #$D0
        sta $2209               ; IRQ to the main CPU, keeping both vector selects
        pla
        rti

sa1_nmi:
        pha
        lda #$10
        sta $220B
        inc NMI_COUNT
        pla
        rti

.segment "RODATA"
pattern: .byte $10, $21, $32, $43, $54, $65, $76, $87, $98, $A9, $BA, $CB, $DC, $ED, $FE, $0F
bits:    .byte $B4, $2D, $96, $5A
row0:    .byte 1, 2, 3, 4, 5, 6, 7, 8
sa1_tasks:
        .word 0, task_arith, task_bits, task_dma, task_cc2, task_cc1

.segment "HEADER"
        .byte "SA1 SELFTEST         "   ; 21 characters
        .byte $23, $35, $05, $03, $01, $00, $00
        .word $0000, $FFFF

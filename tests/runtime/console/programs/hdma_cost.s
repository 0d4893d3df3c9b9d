; What HDMA takes from the CPU. The main loop counts (INX; BRA, 36 master
; clocks a pass from slow ROM) and each NMI notes the count, so the passes
; of a frame show the CPU's time in it. From NMI 8 on, HDMA channel 0 works
; every line; from NMI 16 on, channels 0 to 3 in four kinds (direct and
; repeating, direct written once per entry, indirect, four registers). From
; NMI 24 on, each NMI also runs a general DMA of 32,768 bytes from vertical
; blank into the next frame's picture, with the beam's counters latched just
; before and after it: HDMA off for NMIs 24 to 27, channels 0 to 3 from NMI 28.
; From NMI 32 on the CPU waits in WAI for a V timer IRQ on line 100 and
; latches the counters as the IRQ comes: HDMA off for NMIs 32 to 35, channels
; 0 to 3 from NMI 36. The HDMA channels write the window positions
; ($2126-$2129), which nothing shows; the screen stays in forced blank.
.p816
.smart
.include "tests/support/programs/start_up.inc"

FRAME     = $0080               ; word: NMIs taken
SNAP      = $0200               ; word per NMI: the pass count X at it
DMA_LOG   = $0400               ; 8 bytes per NMI from NMI 24: H, V before, H, V after (low, high)
IRQ_LOG   = $0500               ; 4 bytes per NMI from NMI 32: H, V at the IRQ after it
IRQ_LINE  = 100

PHASE_ONE  = 8
PHASE_FOUR = 16
PHASE_DMA  = 24
PHASE_DMA_HDMA = 28
PHASE_WAI  = 32
PHASE_WAI_HDMA = 36

.segment "CODE"
reset:
        native_reset
        ldx #0
        stx FRAME
        ; channel 0: one register, direct, repeating every line
        stz $4300
        lda #$26
        sta $4301
        ldx #table0
        stx $4302
        stz $4304
        ; channel 1: two registers, direct, written once per entry
        lda #$01
        sta $4310
        lda #$26
        sta $4311
        ldx #table1
        stx $4312
        stz $4314
        ; channel 2: two registers twice, indirect, repeating
        lda #$43
        sta $4320
        lda #$26
        sta $4321
        ldx #table2
        stx $4322
        stz $4324
        stz $4327               ; the indirect data's bank
        ; channel 3: four registers, direct, repeating
        lda #$04
        sta $4330
        lda #$26
        sta $4331
        ldx #table3
        stx $4332
        stz $4334
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        lda #$80
        sta $4200               ; NMI on
        ldx #0
main:   inx
        bra main

nmi:    lda $4210               ; acknowledge
        rep #$20
        lda FRAME
        asl a
        tay
        txa
        sta SNAP,y              ; the passes so far
        lda FRAME
        inc a
        sta FRAME
        sep #$20
        cmp #PHASE_ONE
        bne :+
        lda #$01
        sta $420C
        bra @done
:       cmp #PHASE_FOUR
        bne :+
        lda #$0F
        sta $420C
        bra @done
:       cmp #PHASE_DMA
        bcc @done
        cmp #PHASE_WAI
        bcs @wait
        cmp #PHASE_DMA
        bne :+
        stz $420C
:       cmp #PHASE_DMA_HDMA
        bne :+
        lda #$0F
        sta $420C
:       jsr long_dma
@done:  rti
@wait:  bne :+
        stz $420C
        lda #IRQ_LINE
        sta $4209
        stz $420A
        lda #$A0
        sta $4200               ; NMI and the V timer IRQ
        rep #$20
        lda #wait_loop
        sta $02,s               ; the interrupted program goes on in the wait loop
        sep #$20
        lda $01,s
        and #$FB
        sta $01,s               ; with IRQs taken
        rti
:       cmp #PHASE_WAI_HDMA
        bne @done
        lda #$0F
        sta $420C
        rti

wait_loop:
        wai
        bra wait_loop

irq:    lda $2137               ; the counters as the IRQ comes
        lda $4211               ; acknowledge
        rep #$20
        lda FRAME
        sec
        sbc #PHASE_WAI
        asl a
        asl a
        tay
        sep #$20
        lda $213C
        sta IRQ_LOG+0,y
        lda $213C
        sta IRQ_LOG+1,y
        lda $213D
        sta IRQ_LOG+2,y
        lda $213D
        sta IRQ_LOG+3,y
        rti

; Channel 7: $00:8000-$FFFF (this program) to VRAM, two registers, 32,768 bytes.
long_dma:
        rep #$20
        lda FRAME
        sec
        sbc #PHASE_DMA
        asl a
        asl a
        asl a
        tay                     ; 8 log bytes per NMI
        sep #$20
        lda #$01
        sta $4370
        lda #$18
        sta $4371
        ldx #$8000
        stx $4372
        stz $4374
        stx $4375
        stx $2116
        lda $2137               ; the counters before
        lda $213C
        sta DMA_LOG+0,y
        lda $213C
        sta DMA_LOG+1,y
        lda $213D
        sta DMA_LOG+2,y
        lda $213D
        sta DMA_LOG+3,y
        lda #$80
        sta $420B
        lda $2137               ; and after
        lda $213C
        sta DMA_LOG+4,y
        lda $213C
        sta DMA_LOG+5,y
        lda $213D
        sta DMA_LOG+6,y
        lda $213D
        sta DMA_LOG+7,y
        rts

other_vector:
        rti

; Two entries of 127 lines each, then the end: a frame's 225 HDMA lines end
; inside the second entry.
table0: .byte $FF
        .res 127, 0
        .byte $FF
        .res 127, 0
        .byte 0
table1: .byte $7F, 0, 0
        .byte $7F, 0, 0
        .byte 0
table2: .byte $FF
        .word indirect_data
        .byte $FF
        .word indirect_data
        .byte 0
table3: .byte $FF
        .res 4 * 127, 0
        .byte $FF
        .res 4 * 127, 0
        .byte 0
indirect_data:
        .res 4 * 127, 0

native_vectors nmi, irq

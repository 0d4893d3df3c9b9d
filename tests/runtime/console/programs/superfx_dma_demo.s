; A SuperFX plot demo as the public ones refresh their screen: each frame the
; chip plots a band of 32 pixels on each of 160 lines into its 16-colour
; bitplane frame in game-pak RAM (the band moves and its colours change with
; the frame count), the main CPU waits for the chip's stop in work RAM (the
; chip owns the ROM while it runs), then waits for the NMI and copies the
; chip's RAM from $70:0000 to VRAM through general DMA with the screen on.
; The copy is $8100 bytes, as those demos' count register holds, so it runs
; from vertical blank far into the next frame's picture. BG1 in mode 1 shows
; the chip's frame (32 columns of 20 characters) from line 16 to line 175.
.p816
.smart
.include "tests/support/programs/start_up.inc"
.include "tests/support/programs/superfx_wait.inc"

FRAMES    = $0080               ; word: frames drawn
WAIT_CODE = $0100               ; the chip's start and stop wait, copied to work RAM

MAP_WORD  = $7C00               ; BG1 map (32 x 32)
BLANK     = 640                 ; a character past the chip's frame (left 0)

.segment "CODE"
reset:
        native_reset
        copy_stop_wait WAIT_CODE  ; the stop wait runs from work RAM
        lda #$01
        sta $2105               ; mode 1
        lda #(MAP_WORD >> 8)
        sta $2107               ; BG1 map, 32 x 32
        stz $210B               ; BG1 characters at word 0
        lda #$01
        sta $212C               ; BG1 on the main screen
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        ldx #MAP_WORD
        stx $2116
        rep #$20
        ldy #0                  ; map row
@row:   ldx #0                  ; map column
@col:   lda #BLANK
        cpy #2
        bcc @put
        cpy #22
        bcs @put
        txa                     ; column * 20 + row - 2
        asl a
        asl a
        sta $00
        asl a
        asl a
        clc
        adc $00
        sta $00
        tya
        clc
        adc $00
        dec a
        dec a
@put:   sta $2118
        inx
        cpx #32
        bne @col
        iny
        cpy #32
        bne @row
        sep #$20
        stz $2121               ; a ramp of 16 colours
        ldx #0
@pal:   lda palette,x
        sta $2122
        inx
        cpx #32
        bne @pal
        stz $3034               ; program bank 0
        stz $3038               ; frame at $70:0000
        lda #$80
        sta $3037               ; no IRQ at the stop
        lda #$01
        sta $3039               ; fast clock
        lda #$1D                ; 16 colours, 160 lines, the chip owns ROM and RAM
        sta $303A
        ldx #0
        stx FRAMES
        lda #$0F
        sta $2100               ; screen on
        lda #$80
        sta $4200               ; NMI on
frame:  rep #$20
        lda FRAMES              ; R4: the band's place and colour
        and #$007F
        sta $3008
        sep #$20
        stz $301E               ; R15 = gsu_draw
        lda #>gsu_draw
        jsl WAIT_CODE           ; the high byte starts the chip
        wai                     ; vertical blank
        lda #$01                ; channel 0: two registers, A bus to B bus
        sta $4300
        lda #$18
        sta $4301
        ldx #$0000
        stx $4302
        stx $2116
        lda #$70
        sta $4304
        ldx #$8100
        stx $4305
        lda #$01
        sta $420B
        rep #$20
        inc FRAMES
        sep #$20
        bra frame

        stop_wait_routine

nmi:    rti
other_vector:
        rti

.segment "RODATA"
palette:
        .word $0000, $0842, $1084, $18C6, $2108, $294A, $318C, $39CE
        .word $4210, $4A52, $5294, $5AD6, $6318, $6B5A, $739C, $7FFF

.segment "CHIPCODE"
; r2 = line, r10 = lines left, r1 = x (plot steps it), r0 = colour.
gsu_draw:
        .byte $A2, $00          ; ibt r2, #0
        .byte $FA, 160, $00     ; iwt r10, #160
gsu_line:
        .byte $24, $11          ; move r1, r4
        .byte $B4, $52          ; from r4; add r2 (r0 = r4 + r2)
        .byte $4E               ; color
        .byte $FC, 32, $00      ; iwt r12, #32
        .byte $2F, $1D          ; move r13, r15
        .byte $3C               ; loop
        .byte $4C               ; plot (in the loop's delay slot)
        .byte $D2               ; inc r2
        .byte $EA               ; dec r10
gsu_bne: .byte $08, <(gsu_line - (gsu_bne + 2))  ; bne gsu_line (from the delay slot)
        .byte $01               ; nop
        .byte $00, $01          ; stop; nop

.segment "EXTHEADER"
        .res 16, $00

.segment "HEADER"
        .byte "SUPERFX DMA DEMO     "   ; 21 characters
        .byte $20, $15, $05, $00, $01, $33, $00
        .word $0000, $FFFF

native_vectors nmi, other_vector

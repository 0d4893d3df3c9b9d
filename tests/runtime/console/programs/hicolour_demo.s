; A picture of many colours at once: BG1 in mode 3 with direct colour (each
; 8-bit pixel is its own colour, not a palette index), 512 characters of
; pseudo-random pixels over the screen, and the fixed colour added to it through
; colour math, set on every line by HDMA channels 0 and 1 (a red ramp down the
; screen and a blue one up it); the NMI handler scrolls BG1 by a pixel a
; frame while the main program waits in WAI.
.p816
.smart
.include "tests/support/programs/start_up.inc"

FRAME = $0080                   ; byte: NMIs taken
MAP_WORD = $7000                ; BG1 map (32 x 32)

.segment "CODE"
reset:
        native_reset
        lda #$03
        sta $2105               ; mode 3: BG1 of 8-bit pixels
        lda #(MAP_WORD >> 8)
        sta $2107
        stz $210B               ; characters at word 0
        lda #$01
        sta $212C               ; BG1 on the main screen
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        ldx #0
        stx $2116
        rep #$20                ; 512 characters of pseudo-random pixels
        lda #$1234
@chr:   sta $00
        asl a
        asl a
        clc
        adc $00
        adc #$3619
        sta $2118
        inx
        cpx #$4000
        bne @chr
        sep #$20
        ldx #MAP_WORD
        stx $2116
        rep #$20
        ldx #0
@map:   txa                     ; character = entry number mod 512
        and #$01FF
        sta $2118
        inx
        cpx #1024
        bne @map
        sep #$20
        lda #$01
        sta $2130               ; direct colour; the fixed colour below
        sta $2131               ; added to BG1
        stz $4300               ; channels 0 and 1: COLDATA, direct tables
        stz $4310
        lda #$32
        sta $4301
        sta $4311
        ldx #red_table
        stx $4302
        ldx #blue_table
        stx $4312
        stz $4304
        stz $4314
        lda #$03
        sta $420C
        stz FRAME
        lda #$0F
        sta $2100               ; screen on
        lda #$80
        sta $4200               ; NMI on
@wait:  wai
        bra @wait

nmi:    pha
        inc FRAME
        lda FRAME
        sta $210D               ; BG1 horizontal scroll
        stz $210D
        pla
        rti
other_vector:
        rti

.segment "RODATA"
; The fixed colour's red (line / 8) and blue (31 - line / 8) for lines
; 0-223, one byte a line, in repeating entries of 112 lines.
red_table:
        .byte $80 | 112
.repeat 112, i
        .byte $20 | (i / 8)
.endrepeat
        .byte $80 | 112
.repeat 112, i
        .byte $20 | ((i + 112) / 8)
.endrepeat
        .byte 0
blue_table:
        .byte $80 | 112
.repeat 112, i
        .byte $80 | (31 - i / 8)
.endrepeat
        .byte $80 | 112
.repeat 112, i
        .byte $80 | (31 - (i + 112) / 8)
.endrepeat
        .byte 0

.segment "HEADER"
        .byte "HICOLOUR PICTURE     "   ; 21 characters
        .byte $20, $00, $05, $00, $01, $33, $00
        .word $0000, $FFFF

native_vectors nmi, other_vector

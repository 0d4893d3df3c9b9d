; A screen of the game's option menus for the Portuguese presentation run in
; the real program: mode 1, BG1's map at $3000 holding the English label's
; two signature tiles (314, 315 at row 10, column 12, palette 1), an ink
; colour in palette 1 and the display on; then it waits for NMIs. The test
; plants the fonts at their offsets in the image.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C08000
reset:
        sei
        clc
        xce
        rep #$10
        sep #$20
        lda #$80
        sta $2100               ; forced blank while VRAM is written
        lda #$01
        sta $2105               ; mode 1
        lda #$30
        sta $2107               ; BG1 map at $3000
        stz $210B               ; BG1 characters at 0
        lda #$01
        sta $212C               ; BG1 on the main screen
        stz $2121
        stz $2122
        lda #$28
        sta $2122               ; backdrop: dark blue
        lda #$11
        sta $2121               ; palette 1, colour 1: black outline
        stz $2122
        stz $2122
        lda #$14
        sta $2121               ; palette 1, colour 4: white letters
        lda #$FF
        sta $2122
        lda #$7F
        sta $2122
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        ldx #$314C              ; $3000 + 10 * 32 + 12
        stx $2116
        lda #<314
        sta $2118
        lda #>(314 | $0400)
        sta $2119
        lda #<315
        sta $2118
        lda #>(315 | $0400)
        sta $2119
        lda #$0F
        sta $2100
        lda #$80
        sta $4200               ; NMI on
main:
        wai
        bra main

nmi:
        pha
        lda $4210
        pla
        rti

        rom_vectors reset, nmi

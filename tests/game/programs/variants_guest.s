; The battle mode's stage select for the battle variants run in the real
; program: mode byte 4, the stage-select script running, stage 1 under the
; cursor, a backdrop and BG1 stripes to darken; every frame the pad is read
; into the game's direct-page bytes (A as confirm in the action byte's bit
; 7, B as back in bit 3; Up and Down in the direction byte's bits 3 and 2)
; and the pad step at $C0:0AF9 is run, where the plug-in's hook sits. The
; sound routine is a bare return. The test plants the stage data.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C00AF7
pad_step:
        phy
        phx
        plx                     ; $C0:0AF9: the game's pad step ends here
        ply
        rtl
        place $C00CED
        rtl                     ; the game's sound routine

        place $C08000
reset:
        sei
        clc
        xce
        rep #$10
        sep #$20
        lda #$80
        sta $2100
        stz $2105               ; mode 0
        lda #$30
        sta $2107               ; BG1 map at $3000
        stz $210B               ; characters at 0
        lda #$01
        sta $212C
        stz $2121
        lda #$A5
        sta $2122
        lda #$14
        sta $2122               ; backdrop
        lda #$01
        sta $2121
        lda #$FF
        sta $2122
        lda #$03
        sta $2122               ; colour 1: yellow
        lda #$80
        sta $2115
        ldx #$0008              ; tile 1: solid colour 1 (2 bits a pixel)
        stx $2116
        ldy #8
tile:   lda #$FF
        sta $2118
        stz $2119
        dey
        bne tile
        ldx #$3000              ; stripes: every other map row tile 1
        stx $2116
        ldy #0
map:    tya
        and #$20
        beq blank
        lda #1
blank:  sta $2118
        stz $2119
        iny
        cpy #$400
        bne map
        lda #4
        sta $1031               ; the stage select
        lda #$AC
        sta $0C90
        lda #$A1
        sta $0CB8
        lda #$C6
        sta $0CE0               ; its script: $C6:A1AC
        lda #1
        sta f:$7E625A           ; stage 1
        lda #$0F
        sta $2100
        lda #$81
        sta $4200               ; NMI and the pad read
main:
        wai
wait_pads:
        lda $4212
        and #$01
        bne wait_pads
        lda $4219
        and #$80
        lsr
        lsr
        lsr
        lsr
        sta $00
        lda $4218
        and #$80
        ora $00
        sta $2C                 ; seat 1's action byte
        lda $4219
        and #$0C
        sta $31                 ; seat 1's direction byte
        jsl pad_step
        bra main

nmi:
        pha
        lda $4210
        pla
        rti

        rom_vectors reset, nmi

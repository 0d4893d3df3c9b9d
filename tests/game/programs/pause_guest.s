; A paused battle for the pause menu run in the real program: mode 1 with
; BG3 in front (characters at $5000, map at $7C00), BG1 a checker, sprites
; at name base 3; work RAM says "battle, in play, paused". Every frame runs
; a pause-loop step laid out as the game's: its sound call at $C5:0096, the
; leave-flag clear at $C5:00B7 and the leave test at $C5:00C8, which ends
; the pause when $B1 is set. The sound routine is a bare return.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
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
        lda #$09
        sta $2105               ; mode 1, BG3 in front
        lda #$03
        sta $2101               ; sprite name base 3
        stz $2107               ; BG1 map at 0
        lda #$02
        sta $210B               ; BG1 characters at $2000
        lda #$7C
        sta $2109               ; BG3 map at $7C00
        lda #$05
        sta $210C               ; BG3 characters at $5000
        lda #$01
        sta $212C               ; BG1 on the main screen
        ; Colours: backdrop, BG3's 1 and 3, BG1's 5 and 6, palette 6's 2 and 3.
        load_colour_triples colour_table, colour_end
        lda #$80
        sta $2115
        ; BG1 tiles 1 (colour 5) and 2 (colour 6), 4 bits a pixel.
        ldx #$2010
        stx $2116
        ldy #8
t1a:    lda #$FF
        sta $2118
        stz $2119
        dey
        bne t1a
        ldy #8
t1b:    lda #$FF
        sta $2118
        stz $2119
        dey
        bne t1b
        ldy #8
t2a:    stz $2118
        lda #$FF
        sta $2119
        dey
        bne t2a
        ldy #8
t2b:    lda #$FF
        sta $2118
        stz $2119
        dey
        bne t2b
        ; BG1's map: a checker of 16-pixel squares.
        ldx #$0000
        stx $2116
        stz $00
        ldy #0
map:    tya
        lsr
        eor $00                 ; column / 2 (bit 0 after the shift) against row / 2
        and #$01
        inc a
        sta $2118
        stz $2119
        iny
        tya
        and #$3F
        bne map_same_pair
        lda $00
        eor #$01
        sta $00                 ; every second row flips the pattern
map_same_pair:
        cpy #$400
        bne map
        ; BG3's map cleared.
        ldx #$7C00
        stx $2116
        ldy #$400
clear3: stz $2118
        stz $2119
        dey
        bne clear3
        ; Battle, in play, paused.
        lda #1
        sta $0AEE
        sta $1D1A
        sta $1D1D
        stz $1D1E
        lda #4
        sta $1031
        lda #$0F
        sta $2100
        lda #$81
        sta $4200
main:
        wai
        sep #$30
        jsl pause_step
        rep #$10
        bra main

nmi:
        pha
        lda $4210
        pla
        rti

colour_table:
        .byte 0, $00, $00
        .byte 1, $64, $20
        .byte 3, $FF, $7F
        .byte 5, $80, $5A
        .byte 6, $A5, $16
        .byte 26, $FF, $02
        .byte 27, $FF, $7F
colour_end:

        rom_vectors reset, nmi

        place $C50090
        .a8
        .i8                     ; called with 8-bit registers
pause_step:
        nop
        nop
        nop
        nop
        nop
        nop
        jsl $C00CED             ; $C5:0096: the game's sound call
        bra leave_clear
        place $C500B7
leave_clear:
        stz $B1                 ; $C5:00B7
        ldy #$04
        bra leave_test          ; $C5:00BB
        place $C500C8
leave_test:
        lda $B1                 ; $C5:00C8: the menu writes the flag before this
        beq stay
        stz $1D1D               ; the game leaves its pause
stay:
        rtl

; A seat in play for the extra characters in the real program. Every frame,
; laid out as the game keeps a battle: the game mode byte ($1031 = 9), seat 0
; on extra character 11 ($7F:F828), its player object 4 standing (animation
; 12) at (120, 120) on sprite palette 0, its frame pointer at $C7:0000 (two
; 16x16 pieces at (-8, -16) and (-8, 0), which the test plants), and the
; game's own figure for that frame in OAM entries 0 and 1: a white 16x32
; block. The other seats have no object and no face.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C08000
reset:
        guest_native_start
        lda #$80
        sta $2100
        lda #$01
        sta $2105               ; mode 1
        lda #$02
        sta $2101               ; sprite names at $4000, 8x8 and 16x16
        lda #$10
        sta $212C               ; sprites on the main screen
        load_colour_triples colour_table, colour_end
        lda #$80
        sta $2115
        ; The 16x16 name 0 (tiles 0, 1, 16, 17) solid colour 1.
        ldx #$4000
        jsr .loword(solid_tile)
        ldx #$4010
        jsr .loword(solid_tile)
        ldx #$4100
        jsr .loword(solid_tile)
        ldx #$4110
        jsr .loword(solid_tile)
        lda #$0F
        sta $2100
        lda #$81
        sta $4200
main:
        wai
        jsr .loword(frame)
        bra main

solid_tile:
        solid_tile_body

frame:
        lda #9
        sta $1031
        lda #11
        sta f:$7FF828
        ldx #0
seats:  lda #$FF
        sta $17FA,x
        sta f:$7E35C5,x         ; past $1FFF: work RAM only in bank $7E
        stz $16C2,x
        stz $1782,x
        stz $15A2,x
        inx
        cpx #5
        bne seats
        lda #4
        sta $17FA               ; seat 0's player object
        stz $06E3               ; palette 0
        lda #12
        sta $07A3               ; standing, facing sub 3
        stz $0803               ; animation counter
        lda #120
        sta $0563
        stz $0564
        sta $05C3
        stz $05C4
        lda #0                  ; frame pointer $C7:0000
        sta f:$7E2EEE
        sta f:$7E2EEF
        lda #$C7
        sta f:$7E2F4E
        ; Entries 0 and 1: the game's figure; the rest parked.
        stz $2102
        stz $2103
        lda #112
        sta $2104
        lda #104
        sta $2104
        stz $2104
        lda #$20                ; priority 2, palette 0
        sta $2104
        lda #112
        sta $2104
        lda #120
        sta $2104
        stz $2104
        lda #$20
        sta $2104
        ldy #126
hide:   stz $2104
        lda #$E0
        sta $2104
        stz $2104
        stz $2104
        dey
        bne hide
        lda #$0A                ; entries 0 and 1 large
        sta $2104
        ldy #31
high:   stz $2104
        dey
        bne high
        rts

nmi:
        pha
        lda $4210
        pla
        rti

colour_table:
        .byte 0, $00, $28
        .byte 129, $FF, $7F
colour_end:

        rom_vectors reset, nmi
